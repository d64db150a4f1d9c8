#include "surfaces/browser_gate.h"

#include <gtest/gtest.h>

#include <chrono>

#include "surfaces/memory_ui_tree.h"

namespace velmir::surfaces {
namespace {

using namespace std::chrono_literals;

UiProps N(std::string name) { return UiProps().with_name(std::move(name)); }

TEST(ParseUrl, SplitsLeniently) {
  struct Case {
    const char* text;
    std::optional<ParsedUrl> expected;
  } cases[] = {
      {"https://chatgpt.com/c/abc", ParsedUrl{"chatgpt.com", "/c/abc", ""}},
      {"  CHATGPT.COM  ", ParsedUrl{"chatgpt.com", "", ""}},
      {"chatgpt.com:443/x?y=1#frag", ParsedUrl{"chatgpt.com", "/x", "?y=1"}},
      {"a.b/p#f?q#g", ParsedUrl{"a.b", "/p#f", "?q"}},  // "?" wins: the path keeps its "#"
      {"a.b/p#f", ParsedUrl{"a.b", "/p", ""}},
      {"a.b?q", ParsedUrl{"a.b", "", "?q"}},
      {"user:pw@host.example/p", ParsedUrl{"host.example", "/p", ""}},
      {"@host.example", ParsedUrl{"host.example", "", ""}},
      {"host.example/a@b.c", ParsedUrl{"host.example", "/a@b.c", ""}},  // "@" after "/" stays
      {"x://y.z://a.b", ParsedUrl{"y.z", "//a.b", ""}},  // only the first scheme goes
      {"how do I write a resume", std::nullopt},
      {"", std::nullopt},
      {"://", std::nullopt},
      {":8080.com", std::nullopt},  // host empty after the port cut
      {"localhost:3000/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_url(c.text), c.expected) << c.text;
}

TEST(IsAiUrl, PatternShapes) {
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {
      {"  HTTPS://CHATGPT.COM  ", true},
      {"chatgpt.com:8443/c/1", true},
      {"https://gemini.google.com/app", true},
      {"https://www.google.com/search?q=gemini", false},
      {"https://www.bing.com/chat?form=x", true},
      {"https://www.bing.com/search?q=chat", false},
      {"https://github.com/copilot/c/1", true},
      {"https://github.com/torvalds/linux", false},
      {"https://x.com/i/grok?conversation=1", true},
      {"https://x.com/home", false},
      {"https://netflix.com/i/grok", true},  // path patterns match anywhere in the text
      {"https://example.com/?u=huggingface.co/chat", true},
      {"https://duckduckgo.com/?ia=chat", true},
      {"https://duckduckgo.com/?q=ia%3Dchat", false},
      {"https://start.duckduckgo.com/?q=x&ia=chat", true},
      {"https://duck.ai/chat", true},
      {"https://chat.deepseek.com/", true},
      {"https://app.devin.ai/sessions", true},
      {"https://devin.ai/", false},
      {"https://mistral.ai/", false},
      {"https://chat.mistral.ai/chat", true},
      {"https://chatgpt.com.evil.example/", false},
      {"file:///c:/users/me/chatgpt.html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ai_url(c.text), c.expected) << c.text;
}

// A label is printed and reported: of the address it keeps the host, and the path only as
// far as a pattern with a path names it.
TEST(AiUrlLabel, HostAndMatchedPathPrefixOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  } cases[] = {
      {"https://chatgpt.com/c/1", "chatgpt.com"},
      {"https://user:pw@chatgpt.com/c/1", "chatgpt.com"},
      {"https://chatgpt.com/c/1;jsessionid=0AF3B2C9?x=1", "chatgpt.com"},
      {"https://claude.ai/auth/callback/eyJhbGciOiJIUzI1NiJ9.e30.sig", "claude.ai"},
      {"https://chatgpt.com/c/1%3Ftoken=s3cret", "chatgpt.com"},
      {"https://www.perplexity.ai/search?q=my+tax+id#top", "www.perplexity.ai"},
      {"HTTPS://Chat.DeepSeek.com:443/a/chat/s/123", "chat.deepseek.com"},
      {"https://www.bing.com/chat?q=secret", "www.bing.com/chat"},
      {"https://www.bing.com/chat%3Fq=secret/more", "www.bing.com/chat"},
      {"https://github.com/copilot/c/8f2e;session=9", "github.com/copilot"},
      {"https://example.com/?u=huggingface.co/chat", "example.com"},  // matched in the query
      {"https://duckduckgo.com/?q=my+ssn&ia=chat", "duckduckgo.com"},
      {"https://a%3Fb.chatgpt.com/c/1", "chatgpt.com"},  // not a plain host name
      {"https://example.com/c/1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ai_url_label(c.text), c.expected) << c.text;
}

TEST(IsSharedArtifact, ClaudeSharePagesOnly) {
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {
      {"https://claude.ai/share/abc", true},
      {"https://claude.ai/share", true},
      {"https://claude.ai/shares", true},
      {"https://claude.ai/shares/x", true},
      {"https://claude.ai/sharepoint", false},
      {"https://www.claude.com/public/artifacts/1", true},
      {"https://claude.ai/code/artifact/9", true},
      {"https://claude.ai/artifacts", true},
      {"https://claude.ai/new", false},
      {"https://example.com/share/abc", false},
      {"https://notclaude.ai/share/abc", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_shared_artifact(c.text), c.expected) << c.text;
}

TEST(ClassifyBrowserFocus, NamesIdsAndAncestors) {
  struct Case {
    const char* name;
    std::vector<UiProps> chain;  // outermost first; the last element has the focus
    BrowserFocus expected;
  } cases[] = {
      {"address box", {N("Address and search bar")}, BrowserFocus::AddressBar},
      {"caret in a child of the address box",
       {N(" Search Google or type a URL "), N("a"), N("b"), N("c"),
        N("caret")},
       BrowserFocus::AddressBar},
      {"address box too far up",
       {N("address bar"), {}, {}, {}, {}, N("caret")},
       BrowserFocus::Other},
      {"assistant input", {N("Address bar"), UiProps().with_id("Ask-Input")},
       BrowserFocus::AssistantInput},
      {"id on an ancestor does not count", {UiProps().with_id("ask-input"), N("x")},
       BrowserFocus::Other},
      {"pane", {N("Copilot"), N("Message")}, BrowserFocus::AssistantPane},
      {"pane name padded past 48 bytes",
       {N("copilot" + std::string(42, ' '))}, BrowserFocus::Other},
      {"nearest name decides", {N("address bar"), N("Gemini"), {}},
       BrowserFocus::AssistantPane},
      {"plain page", {N("Document"), N("Reply")}, BrowserFocus::Other},
  };
  for (const auto& c : cases) {
    MemoryUiTree tree;
    auto node = tree.add_window(1, c.chain.front());
    for (std::size_t i = 1; i < c.chain.size(); ++i) node = tree.add(node, c.chain[i]);
    tree.focus(node);
    EXPECT_EQ(classify_browser_focus(tree), c.expected) << c.name;
  }
  MemoryUiTree empty;
  EXPECT_EQ(classify_browser_focus(empty), BrowserFocus::Other);
}

TEST(ReadAddressBar, FirstNonBlankEditAmongEightAndCachePerProcess) {
  MemoryUiTree tree;
  auto root = tree.add_window(7, {});
  auto toolbar = tree.add(root, N("toolbar"));
  tree.add(toolbar, UiProps().with_type(control_type::Edit));  // no value pattern
  tree.add(toolbar, UiProps().with_type(control_type::Edit).with_value("   "));
  tree.add(toolbar, UiProps().with_type(control_type::Button).with_value("not an edit"));
  auto bar = tree.add(toolbar, UiProps().with_type(control_type::Edit).with_value(" chatgpt.com/c/1"));
  const Instant t0{};
  AddressBarCache cache;

  EXPECT_EQ(read_address_bar(tree, 7, 100, cache, t0), " chatgpt.com/c/1");  // untrimmed
  bar->props.value = "claude.ai";
  EXPECT_EQ(read_address_bar(tree, 7, 100, cache, t0 + 1999ms), " chatgpt.com/c/1");
  EXPECT_EQ(tree.find_all_calls, 1);
  EXPECT_EQ(read_address_bar(tree, 7, 200, cache, t0 + 1000ms), "claude.ai");  // other process
  EXPECT_EQ(read_address_bar(tree, 7, 200, cache, t0 + 3000ms), "claude.ai");  // expired
  EXPECT_EQ(tree.find_all_calls, 3);
  EXPECT_EQ(read_address_bar(tree, 8, 300, cache, t0 + 3000ms), std::nullopt);  // no window

  MemoryUiTree many;
  auto r = many.add_window(1, {});
  for (int i = 0; i < 8; ++i) many.add(r, UiProps().with_type(control_type::Edit).with_value(""));
  many.add(r, UiProps().with_type(control_type::Edit).with_value("ninth.example"));
  AddressBarCache fresh;
  EXPECT_EQ(read_address_bar(many, 1, 1, fresh, t0), std::nullopt);
  EXPECT_FALSE(fresh.text);  // nothing found leaves the cache as it was
}

}  // namespace
}  // namespace velmir::surfaces
