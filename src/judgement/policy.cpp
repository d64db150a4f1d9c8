/*
 * Reads a tenant policy out of a policy envelope, keeps it in `PolicyStore` together with the
 * compiled detectors, and judges sends against it. `install` parses the envelope through
 * `parse_tenant_policy`, `read_rule` and `read_names`, then swaps the result in under the shared
 * mutex. `verdict` takes the reverse path: it skips web searches, reduces the destination label to
 * a tool name with `canonical_tool`, and then `policy_verdict` checks that name against the
 * approved and prohibited sets. When the tool is unapproved, `policy_verdict` picks the heaviest
 * matching rule. Tool names are compared exactly, so both the parsed names and the canonical name
 * are trimmed and lowercased first.
 */
#include "judgement/policy.h"

#include <array>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "judgement/detectors.h"
#include "surfaces/catalog.h"
#include "text/json_fields.h"
#include "text/unicode.h"

namespace velmir::judgement {
namespace {

using nlohmann::json;

struct Alias {
  std::string_view name;
  std::string_view tool;
};

// Names by which destinations name assistants; searched in order, exact comparison.
constexpr std::array<Alias, 38> kAliases = {{
    {"chatgpt", "chatgpt"},       {"chatgpt.exe", "chatgpt"},
    {"claude", "claude"},         {"claude.exe", "claude"},
    {"cursor", "cursor"},         {"cursor.exe", "cursor"},
    {"cursor-agent", "cursor"},   {"perplexity", "perplexity"},
    {"perplexity.exe", "perplexity"}, {"comet", "perplexity"},
    {"comet.exe", "perplexity"},  {"copilot", "copilot"},
    {"copilot.exe", "copilot"},   {"microsoft copilot", "copilot"},
    {"gemini", "gemini"},         {"gemini.exe", "gemini"},
    {"grok", "grok"},             {"grok.exe", "grok"},
    {"windsurf", "windsurf"},     {"windsurf.exe", "windsurf"},
    {"zed", "zed"},               {"zed.exe", "zed"},
    {"codex", "codex"},           {"aider", "aider"},
    {"hermes", "hermes"},         {"openclaw", "openclaw"},
    {"clawdbot", "openclaw"},     {"mcp", "mcp"},
    {"ollama", "ollama"},         {"goose", "goose"},
    {"opencode", "opencode"},     {"lm studio", "lmstudio"},
    {"lmstudio", "lmstudio"},     {"jan", "jan"},
    {"msty", "msty"},             {"typingmind", "typingmind"},
    {"amazon q", "amazonq"},      {"qchat", "amazonq"},
}};

struct HostRow {
  std::string_view host;
  std::string_view tool;
};

// Public web hosts of AI services; a row also covers every subdomain of its host.
constexpr std::array<HostRow, 41> kHosts = {{
    {"chatgpt.com", "chatgpt"},              // ChatGPT web app
    {"chat.openai.com", "chatgpt"},          // earlier ChatGPT host
    {"sora.com", "sora"},
    {"claude.ai", "claude"},
    {"claude.com", "claude"},
    {"gemini.google.com", "gemini"},
    {"aistudio.google.com", "gemini"},       // Google AI Studio
    {"notebooklm.google.com", "notebooklm"},
    {"copilot.microsoft.com", "copilot"},    // consumer Copilot
    {"copilot.cloud.microsoft", "copilot"},  // Microsoft 365 Copilot
    {"m365.cloud.microsoft", "copilot"},     // Microsoft 365 web
    {"github.com", "copilot"},
    {"perplexity.ai", "perplexity"},
    {"grok.com", "grok"},
    {"x.com", "grok"},
    {"meta.ai", "meta"},
    {"poe.com", "poe"},
    {"character.ai", "character"},
    {"you.com", "you"},
    {"mistral.ai", "mistral"},
    {"pi.ai", "pi"},
    {"openrouter.ai", "openrouter"},
    {"deepseek.com", "deepseek"},
    {"kagi.com", "kagi"},
    {"qwen.ai", "qwen"},
    {"chat.z.ai", "z"},
    {"lmarena.ai", "lmarena"},
    {"groq.com", "groq"},
    {"phind.com", "phind"},
    {"t3.chat", "t3"},
    {"duck.ai", "duckduckgo"},               // DuckDuckGo's AI chat host
    {"duckduckgo.com", "duckduckgo"},
    {"v0.dev", "v0"},
    {"v0.app", "v0"},
    {"bolt.new", "bolt"},
    {"lovable.dev", "lovable"},
    {"firebase.studio", "firebase"},         // Firebase Studio
    {"cursor.com", "cursor"},
    {"devin.ai", "devin"},
    {"huggingface.co", "huggingface"},
    {"bing.com", "copilot"},
}};

constexpr std::string_view kSeparator = surfaces::LABEL_SEPARATOR;

// Takes the first row whose name matches exactly, so callers pass an already trimmed, lowercased
// name.
std::optional<std::string_view> alias_tool(std::string_view name) {
  for (const auto& a : kAliases) {
    if (a.name == name) return a.tool;
  }
  return std::nullopt;
}

std::string trimmed_lower(std::string_view s) { return text::to_lower(text::trim(s)); }

// The host of an address with its scheme already removed: up to "/", then up to ":".
std::string_view host_of(std::string_view rest) {
  // A missing "/" or ":" keeps the whole string; for example, "example.org:8080/a" gives
  // "example.org:8080" and then "example.org".
  rest = rest.substr(0, rest.find('/'));
  return rest.substr(0, rest.find(':'));
}

// A "tools" or "except_tools" value: none when the rule must be skipped.
std::optional<std::set<std::string>> read_tool_list(const json& v) {
  // One empty or non-string entry, or an empty list, rejects the whole list so that the rule is
  // dropped. The rule is never applied to a different set of tools than the one written.
  if (!v.is_array() || v.empty()) return std::nullopt;
  std::set<std::string> names;
  for (const auto& e : v) {
    if (!e.is_string()) return std::nullopt;
    std::string name = trimmed_lower(e.get_ref<const std::string&>());
    if (name.empty()) return std::nullopt;
    names.insert(std::move(name));
  }
  return names;
}

// Unlike a rule's tool list, bad entries are skipped one by one here, and a non-array value gives
// an empty set.
std::set<std::string> read_names(const json& v) {
  std::set<std::string> names;
  if (!v.is_array()) return names;
  for (const auto& e : v) {
    if (!e.is_string()) continue;
    std::string name = trimmed_lower(e.get_ref<const std::string&>());
    if (!name.empty()) names.insert(std::move(name));
  }
  return names;
}

std::optional<TenantRule> read_rule(const json& r) {
  const auto type = text::field<std::string>(r, "type");
  // The type is trimmed but compared case-sensitively, while the severity is lowercased before it
  // is checked.
  if (!type || text::trim(*type) != "unapproved_app") return std::nullopt;
  const auto severity = text::field<std::string>(r, "severity");
  if (!severity) return std::nullopt;
  TenantRule rule;
  rule.severity = trimmed_lower(*severity);
  if (rule.severity != "log" && rule.severity != "warn" && rule.severity != "block" &&
      rule.severity != "allow") {
    return std::nullopt;
  }
  // An absent or null "tools" leaves the set unset, which makes the rule cover every assistant. A
  // present but invalid list drops the rule.
  if (const json* t = text::member(r, "tools"); t != nullptr && !t->is_null()) {
    rule.tools = read_tool_list(*t);
    if (!rule.tools) return std::nullopt;
  }
  if (const json* t = text::member(r, "except_tools"); t != nullptr && !t->is_null()) {
    auto except = read_tool_list(*t);
    if (!except) return std::nullopt;
    rule.except_tools = std::move(*except);
  }
  // The message is kept verbatim, untrimmed.
  if (auto message = text::field<std::string>(r, "message")) rule.message = std::move(*message);
  return rule;
}

// "allow" weighs 0 like any unknown string, so an allow rule stays chosen only when every matching
// rule is an allow rule.
int weight(std::string_view severity) {
  if (severity == "block") return 3;
  if (severity == "warn") return 2;
  if (severity == "log") return 1;
  return 0;
}

}  // namespace

// `Allow` falls out of the switch, so a value outside the enumerators also gets the name "Allow".
std::string_view verdict_kind_name(VerdictKind kind) {
  switch (kind) {
    case VerdictKind::Warn: return "Warn";
    case VerdictKind::Block: return "Block";
    case VerdictKind::Allow: break;
  }
  return "Allow";
}

std::optional<TenantPolicy> parse_tenant_policy(const json& envelope) {
  const json* bundle = text::member(envelope, "tenantBundle");
  const json* content = bundle != nullptr ? text::member(*bundle, "content") : nullptr;
  if (content == nullptr || !content->is_object()) return std::nullopt;

  TenantPolicy policy;
  if (const json* rules = text::member(*content, "rules"); rules != nullptr && rules->is_array()) {
    for (const auto& r : *rules) {
      if (auto rule = read_rule(r)) policy.rules.push_back(std::move(*rule));
    }
  }
  // An approved list that is empty or wholly invalid leaves `approved` unset, so no tool counts as
  // unapproved for lacking approval.
  if (const json* a = text::member(*content, "approved_assistants")) {
    auto names = read_names(*a);
    if (!names.empty()) policy.approved = std::move(names);
  }
  if (const json* p = text::member(*content, "prohibited_assistants")) policy.prohibited = read_names(*p);
  return policy;
}

// A missing policy still replaces the installed one, so an envelope without content clears an
// earlier policy.
void PolicyStore::install(const json& envelope) {
  auto policy = parse_tenant_policy(envelope);
  // The detectors are compiled here, on the thread that fetched the policy, and swapped in
  // whole; the same "detectors" fetched again keeps the set already compiled.
  std::shared_ptr<const DetectorSet> detectors;
  const json* content = text::member_path(envelope, {"tenantBundle", "content"});
  const json* list = content && content->is_object() ? text::member(*content, "detectors") : nullptr;
  // Without a "detectors" member the null pointer is published, which clears the compiled set.
  if (list != nullptr) {
    auto current = detectors_.current();
    // Reuse is decided by comparing the serialized "detectors" value with the source text held by
    // the current set, which avoids recompiling on a repeated fetch.
    if (current && current->source() == list->dump()) {
      detectors = std::move(current);
    } else {
      detectors = compile_detectors(*content);
    }
  }
  {
    // Only the assignment is under the writer lock; the detectors are published afterwards through
    // the slot, outside this lock.
    std::unique_lock lock(lock_);
    policy_ = std::move(policy);
  }
  detectors_.publish(std::move(detectors));
}

std::optional<std::string> host_tool(std::string_view host) {
  for (const auto& row : kHosts) {
    if (host == row.host) return std::string(row.tool);
    if (host.size() > row.host.size() && host.ends_with(row.host) &&
        host[host.size() - row.host.size() - 1] == '.') {
      return std::string(row.tool);
    }
  }
  return std::nullopt;
}

std::string canonical_tool(std::string_view destination) {
  destination = text::trim(destination);
  if (destination.empty()) return {};
  std::string head, tail;
  if (const auto sep = destination.find(kSeparator); sep != std::string_view::npos) {
    head = trimmed_lower(destination.substr(0, sep));
    tail = trimmed_lower(destination.substr(sep + kSeparator.size()));
  } else {
    head = trimmed_lower(destination);
  }

  // Only these two schemes are stripped; any other scheme falls through to the alias and bare-host
  // checks on the whole tail.
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (tail.starts_with(scheme)) {
      const std::string host(host_of(std::string_view(tail).substr(scheme.size())));
      return host_tool(host).value_or(host);
    }
  }
  // With no detail, or the detail "search bar", the application name decides. It is checked first
  // as an alias, then as a host, and otherwise returned as it is.
  if (tail.empty() || tail == "search bar") {
    if (const auto tool = alias_tool(head)) return std::string(*tool);
    if (auto tool = host_tool(head)) return std::move(*tool);
    return head;
  }
  if (const auto tool = alias_tool(tail)) return std::string(*tool);
  // Address bars often show an address without its scheme ("chatgpt.com/c/..."); such a
  // label must name the same tool as the full address would.
  if (auto tool = host_tool(host_of(tail))) return std::move(*tool);
  // An unmatched detail becomes the tool name, so approved and prohibited lists must spell it in
  // this trimmed, lowercase form.
  return tail;
}

bool is_web_search(std::string_view destination) {
  // This uses the last separator, while `canonical_tool` splits at the first. The detail is
  // trimmed and compared case-insensitively in ASCII, so a detail of " Web Search " also counts.
  const auto sep = destination.rfind(kSeparator);
  if (sep == std::string_view::npos) return false;
  const auto detail = text::trim(destination.substr(sep + kSeparator.size()));
  return text::to_lower_ascii(detail) == "web search";
}

PolicyVerdict policy_verdict(const TenantPolicy* policy, std::string_view destination) {
  if (is_web_search(destination) || policy == nullptr) return {};
  std::string tool = canonical_tool(destination);
  if (tool.empty()) return {};
  // A prohibited tool is unapproved even when the approved set lists it; with neither set naming
  // it, the send passes.
  const bool unapproved =
      (policy->approved && !policy->approved->contains(tool)) || policy->prohibited.contains(tool);
  if (!unapproved) return {};

  const TenantRule* chosen = nullptr;
  for (const auto& rule : policy->rules) {
    // A rule is skipped when its tool set leaves this tool out or its exceptions include it; a
    // rule without a tool set covers every tool.
    if (rule.tools && !rule.tools->contains(tool)) continue;
    if (rule.except_tools.contains(tool)) continue;
    // Later rules win ties, so ">=".
    if (chosen == nullptr || weight(rule.severity) >= weight(chosen->severity)) chosen = &rule;
  }
  // When no rule matches, or the chosen rule is "log" or "allow", the result is Allow with an
  // empty tool.
  if (chosen == nullptr) return {};
  if (chosen->severity == "warn") return {VerdictKind::Warn, std::move(tool), chosen->message};
  if (chosen->severity == "block") return {VerdictKind::Block, std::move(tool), chosen->message};
  return {};
}

PolicyVerdict PolicyStore::verdict(std::string_view destination) const {
  // Web searches return before the shared lock is taken, so they never wait on an `install`.
  if (is_web_search(destination)) return {};
  std::shared_lock lock(lock_);
  return policy_verdict(policy_ ? &*policy_ : nullptr, destination);
}

}  // namespace velmir::judgement
