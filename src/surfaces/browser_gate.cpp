#include "surfaces/browser_gate.h"

#include <algorithm>

#include "surfaces/ui_tree.h"
#include "surfaces/ui_tree_rules.h"
#include "text/unicode.h"

namespace velmir::surfaces {

// Public web hosts of AI web applications. A pattern without "/" is a host (its subdomains
// match too); with "/" it must occur in host + path + query; with "?" the part before it
// is a host and the part after must occur in the query.
const std::array<std::string_view, 41> AI_WEB_PATTERNS = {
    "chat.openai.com",             // ChatGPT, legacy chat host
    "chatgpt.com",                 // ChatGPT
    "sora.com",                    // Sora
    "claude.ai",                   // Claude, first domain
    "claude.com",                  // Claude, second domain
    "gemini.google.com",           // Gemini
    "aistudio.google.com",         // Google AI Studio
    "notebooklm.google.com",       // NotebookLM
    "copilot.microsoft.com",       // Microsoft Copilot, consumer
    "copilot.cloud.microsoft",     // Microsoft 365 Copilot
    "m365.cloud.microsoft",        // Microsoft 365 app
    "bing.com/chat",               // Bing chat
    "github.com/copilot",          // GitHub Copilot
    "meta.ai",                     // Meta AI
    "grok.com",                    // Grok
    "x.com/i/grok",                // Grok on X
    "perplexity.ai",               // Perplexity
    "poe.com",                     // Poe
    "huggingface.co/chat",         // Hugging Face chat
    "character.ai",                // Character AI
    "you.com",                     // You
    "chat.mistral.ai",             // Mistral Le Chat
    "pi.ai",                       // Pi
    "openrouter.ai/chat",          // OpenRouter chat
    "deepseek.com",                // DeepSeek
    "kagi.com/assistant",          // Kagi Assistant
    "chat.qwen.ai",                // Qwen chat
    "chat.z.ai",                   // Z AI chat
    "lmarena.ai",                  // LMArena
    "groq.com",                    // Groq
    "phind.com",                   // Phind
    "t3.chat",                     // T3 Chat
    "duck.ai",                     // DuckDuckGo AI chat, own domain
    "v0.dev",                      // v0, first domain
    "v0.app",                      // v0, second domain
    "bolt.new",                    // Bolt
    "lovable.dev",                 // Lovable
    "firebase.studio",             // Firebase Studio
    "cursor.com/agents",           // Cursor agents
    "app.devin.ai",                // Devin
    "duckduckgo.com/?ia=chat",     // DuckDuckGo search in its chat mode
};

const std::array<UrlSample, 13> URL_SAMPLES = {{
    {"https://chatgpt.com/c/67a1f0e2-8b3c-4d5e", true},   // exact host, with a path
    {"https://claude.ai/new", true},                       // first Claude domain
    {"https://claude.com/new", true},                      // second Claude domain
    {"chatgpt.com", true},                                 // no scheme, no path
    {"https://www.perplexity.ai/search?q=tax+rules", true},  // www subdomain, query
    {"https://grok.com/", true},
    {"https://duckduckgo.com/?q=weather&ia=chat", true},   // chat mode after another parameter
    {"https://en.wikipedia.org/wiki/ChatGPT", false},      // an article about it
    {"https://duckduckgo.com/?q=weather", false},          // plain search
    {"https://mail.google.com/mail/u/0/#inbox", false},    // other Google hosts are not AI
    {"https://notperplexity.ai/", false},                  // no dot boundary
    {"https://chatgpt.com@evil.example/", false},          // the host is after the "@"
    {"how do I write a resume", false},                    // no host at all
}};

const std::array<std::pair<std::string_view, std::string_view>, 8> SHARED_ARTIFACT_PAGES = {{
    {"claude.ai", "/artifact"},
    {"claude.ai", "/code/artifact"},
    {"claude.ai", "/public/artifact"},
    {"claude.ai", "/share"},
    {"claude.com", "/artifact"},
    {"claude.com", "/code/artifact"},
    {"claude.com", "/public/artifact"},
    {"claude.com", "/share"},
}};

namespace {

constexpr std::string_view kAddressBarNames[] = {
    "address bar",
    "enter address",
    "address and search",
    "address and search bar",
    "search or enter address",
    "search google or type a url",
    "search or enter web address",
};

constexpr std::string_view kAssistantPaneNames[] = {
    "gemini",       "copilot",           "ask copilot",       "copilot chat",
    "copilot pane", "help me write",     "microsoft copilot", "copilot task pane",
    "chat with copilot", "draft with copilot",
};

// Identifiers that do not change with the display language, tried before the names above
// (which are English and stay as the fallback). Each is taken from public knowledge of the
// browser's own user interface and is unverified on a real machine until a pilot's tree
// dump (--probe-focus --tree) confirms it.
struct NeutralId {
  std::string_view class_name;     // compared exactly; empty: not by class
  std::string_view automation_id;  // compared after trimming and lowercasing; empty: not by id
  BrowserFocus focus;
};
constexpr NeutralId kNeutralIds[] = {
    // Chromium's omnibox text field view (Chrome, Edge, Brave, Opera, Vivaldi): the views
    // class name Chromium's accessibility tree reports as the class. Unverified.
    {"OmniboxViewViews", "", BrowserFocus::AddressBar},
    // Microsoft 365 Copilot's prompt box: the DOM id of the chat editor of its web
    // application (m365.cloud.microsoft), the same in every display language, as public
    // browser-automation scripts for that page select it; Chromium and WebView2 report a
    // DOM id as the automation id. Office's Copilot pane is taken to host that same web
    // application in a WebView2. Both unverified on a real machine: a pilot's tree dump
    // (--probe-focus --tree) of the pane in Word, Excel and Outlook is to confirm them.
    {"", "m365-chat-editor-target-element", BrowserFocus::AssistantPane},
    // No other pane is listed: Edge's Copilot sidebar and Chrome's Gemini have no
    // identifier known without a real machine to read it from. Until the pilot's tree
    // dumps supply them, their English names decide, and a localised pane is not
    // recognised.
};

constexpr std::size_t kMaxPaneNameBytes = 48;
constexpr int kMaxAncestors = 4;
constexpr std::size_t kMaxAddressCandidates = 8;

// The host equals `domain` or is a subdomain of it.
bool host_matches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

std::string comparable(std::string_view s) { return text::to_lower_ascii(text::trim(s)); }

template <std::size_t N>
bool in_list(const std::string& name, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

std::optional<BrowserFocus> classify_name(std::string_view raw) {
  const std::string name = comparable(raw);
  if (in_list(name, kAddressBarNames)) return BrowserFocus::AddressBar;
  if (raw.size() <= kMaxPaneNameBytes && in_list(name, kAssistantPaneNames)) {
    return BrowserFocus::AssistantPane;
  }
  return std::nullopt;
}

std::optional<BrowserFocus> classify_neutral(std::string_view class_name, std::string_view automation_id) {
  const std::string id = comparable(automation_id);
  for (const NeutralId& n : kNeutralIds) {
    if (!n.class_name.empty() && class_name == n.class_name) return n.focus;
    if (!n.automation_id.empty() && id == n.automation_id) return n.focus;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view input) {
  std::string t = text::to_lower_ascii(text::trim(input));
  std::string_view s = t;
  if (const auto scheme = s.find("://"); scheme != std::string_view::npos) {
    s.remove_prefix(scheme + 3);
  }
  if (const auto at = s.find('@'); at != std::string_view::npos) {
    if (s.substr(0, at).find('/') == std::string_view::npos) s.remove_prefix(at + 1);
  }
  const auto host_end = s.find_first_of("#/?");
  std::string_view host = s.substr(0, host_end);
  const std::string_view rest = host_end == std::string_view::npos ? std::string_view{}
                                                                    : s.substr(host_end);
  host = host.substr(0, host.find(':'));
  if (host.empty() || host.find('.') == std::string_view::npos) return std::nullopt;

  ParsedUrl url;
  url.host = host;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    url.path = rest.substr(0, q);
    const auto query = rest.substr(q);
    url.query = query.substr(0, query.find('#'));
  } else {
    url.path = rest.substr(0, rest.find('#'));
  }
  return url;
}

namespace {

// The first pattern that names the address as an AI web application, or none.
std::optional<std::string_view> matching_pattern(const ParsedUrl& url) {
  const std::string whole = url.host + url.path + url.query;
  for (const std::string_view pattern : AI_WEB_PATTERNS) {
    if (const auto q = pattern.find('?'); q != std::string_view::npos) {
      std::string_view host = pattern.substr(0, q);
      while (host.ends_with('/')) host.remove_suffix(1);
      if (host_matches(url.host, host) &&
          url.query.find(pattern.substr(q + 1)) != std::string::npos) {
        return pattern;
      }
    } else if (pattern.find('/') != std::string_view::npos) {
      if (whole.find(pattern) != std::string::npos) return pattern;
    } else if (host_matches(url.host, pattern)) {
      return pattern;
    }
  }
  return std::nullopt;
}

bool is_plain_host(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

}  // namespace

bool is_ai_url(std::string_view text) {
  const auto url = parse_url(text);
  return url && matching_pattern(*url);
}

std::optional<std::string> ai_url_label(std::string_view text) {
  const auto url = parse_url(text);
  if (!url) return std::nullopt;
  const auto pattern = matching_pattern(*url);
  if (!pattern) return std::nullopt;
  const auto slash = pattern->find('/');
  const std::string_view pattern_host = pattern->substr(0, std::min(slash, pattern->find('?')));
  // Anything but a plain host name (an escape, a stray character) may be a smuggled part of
  // the address: the catalogue's own host names the service instead.
  std::string label = is_plain_host(url->host) ? url->host : std::string(pattern_host);
  if (slash != std::string_view::npos && pattern->find('?') == std::string_view::npos) {
    const std::string_view prefix = pattern->substr(slash);
    if (url->path.starts_with(prefix)) label += prefix;
  }
  return label;
}

bool is_shared_artifact(std::string_view text) {
  const auto url = parse_url(text);
  if (!url) return false;
  const std::string_view path = url->path;
  for (const auto& [host, prefix] : SHARED_ARTIFACT_PAGES) {
    if (!host_matches(url->host, host) || !path.starts_with(prefix)) continue;
    const std::string_view after = path.substr(prefix.size());
    // The page itself, its plural, and anything below either; not a longer word.
    if (after.empty() || after.starts_with('/') || after.starts_with("s/") || after == "s") {
      return true;
    }
  }
  return false;
}

std::optional<BrowserFocus> classify_focus_element(std::string_view name, std::string_view automation_id,
                                                   std::string_view class_name) {
  if (comparable(automation_id) == "ask-input") return BrowserFocus::AssistantInput;
  if (const auto c = classify_neutral(class_name, automation_id)) return c;
  return classify_name(name);
}

BrowserFocus classify_browser_focus(UiTree& tree) {
  UiNode element = focused_control(tree);
  if (!element) return BrowserFocus::Other;
  if (const auto c = classify_focus_element(element->name(), element->automation_id(), element->class_name())) {
    return *c;
  }
  // The caret may sit in a child of the named box.
  for (int i = 0; i < kMaxAncestors; ++i) {
    element = tree.parent(element);
    if (!element) break;
    if (const auto c = classify_neutral(element->class_name(), element->automation_id())) return *c;
    if (const auto c = classify_name(element->name())) return *c;
  }
  return BrowserFocus::Other;
}

std::optional<std::string> read_address_bar(UiTree& tree, WindowHandle window,
                                            ProcessId process_id, AddressBarCache& cache,
                                            Instant now) {
  if (cache.text && cache.process_id == process_id && now - cache.read_at < cache.kLifetime) {
    return cache.text;
  }
  const UiNode root = tree.element_from_window(window);
  if (!root) return std::nullopt;
  auto edits = tree.find_all(root, TreeScope::Descendants, control_type::Edit);
  if (edits.size() > kMaxAddressCandidates) edits.resize(kMaxAddressCandidates);
  // The browser's own address field first, where it says which it is: a page's text box
  // that comes before it in the tree must not pass for the address.
  std::stable_partition(edits.begin(), edits.end(), [](const UiNode& e) {
    return e && classify_neutral(e->class_name(), e->automation_id()) == BrowserFocus::AddressBar;
  });
  for (std::size_t i = 0; i < edits.size(); ++i) {
    if (!edits[i]) continue;
    auto value = edits[i]->value();
    if (!value || text::trim(*value).empty()) continue;
    cache.text = *value;
    cache.process_id = process_id;
    cache.read_at = now;
    return value;
  }
  return std::nullopt;
}

}  // namespace velmir::surfaces
