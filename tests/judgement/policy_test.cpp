/*
 * Tests for the policy judgement layer: canonical_tool reduces a destination label to a lowercase
 * tool name, host_tool maps hosts, is_web_search spots searches, and parse_tenant_policy with
 * policy_verdict turns a tenant bundle into Allow, Warn or Block. The envelope and verdict helpers
 * wrap raw content in the tenantBundle shape and run parse then judge, so each case states only
 * the policy content and a destination. PolicyStore is tested as the stateful holder that install
 * fills, replaces or empties, each instance on its own.
 */
#include "judgement/policy.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmir::judgement {
namespace {

using nlohmann::json;

// The label part after the last " · " is used; a URL, or a bare host with or without scheme,
// becomes its host, which maps to a known tool when host_tool knows it and otherwise stays as the
// lowercased host without port, as with Example.ORG:8443 giving example.org; an unknown non-host
// label is only lowercased and blank gives "".
TEST(CanonicalTool, ReducesDestinationsToToolNames) {
  struct Case {
    const char* destination;
    const char* tool;
  } cases[] = {
      {"ChatGPT", "chatgpt"},
      {"Comet \u00B7 search bar", "perplexity"},
      {"Windows Terminal \u00B7 claude", "claude"},
      {"Windows Terminal \u00B7 hermes", "hermes"},
      {"cursor.exe", "cursor"},
      {"Chrome \u00B7 https://grok.com/chat/1", "grok"},
      {"Edge \u00B7 https://docs.github.com/en/copilot", "copilot"},
      {"Word \u00B7 Copilot", "copilot"},
      {"Chrome \u00B7 assistant", "assistant"},
      {"Chrome \u00B7 https://Example.ORG:8443/path?q=1", "example.org"},
      {"Microsoft Copilot", "copilot"},
      {"LM Studio", "lmstudio"},
      {"Amazon Q", "amazonq"},
      {"  ", ""},
      {"", ""},
      {"Claude.ai", "claude"},              // a bare host as the whole label
      {"Unknown App", "unknown app"},
      {"Chrome \u00B7 http://chat.openai.com", "chatgpt"},
      {"Windows Terminal \u00B7 openclaw-gateway", "openclaw-gateway"},
      {"Windows Terminal \u00B7 clawdbot", "openclaw"},
      // Address bars usually show the address without its scheme.
      {"Chrome \u00B7 chatgpt.com/c/abc", "chatgpt"},
      {"Chrome \u00B7 www.perplexity.ai/search?q=x", "perplexity"},
      {"Chrome \u00B7 notahost", "notahost"},
      {"Comet \u00B7 https://www.perplexity.ai/", "perplexity"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_tool(c.destination), c.tool) << c.destination;
  }
}

// A host matches a known domain only when equal to it or ending in a dot plus it, so
// notchatgpt.com and chatgpt.com.evil.example give nothing.
TEST(HostTool, MatchesHostsAndSubdomainsOnly) {
  EXPECT_EQ(host_tool("chatgpt.com"), "chatgpt");
  EXPECT_EQ(host_tool("www.bing.com"), "copilot");
  EXPECT_EQ(host_tool("duck.ai"), "duckduckgo");
  EXPECT_EQ(host_tool("notchatgpt.com"), std::nullopt);
  EXPECT_EQ(host_tool("chatgpt.com.evil.example"), std::nullopt);
  EXPECT_EQ(host_tool(""), std::nullopt);
}

// Only the text after the last separator counts, trimmed and compared without case; with no
// separator at all, or with a longer word, it is no search.
TEST(WebSearch, DetailAfterTheLastSeparator) {
  EXPECT_TRUE(is_web_search("Edge \u00B7 Web Search"));
  EXPECT_TRUE(is_web_search("Edge \u00B7 x \u00B7  web search "));
  EXPECT_FALSE(is_web_search("web search"));
  EXPECT_FALSE(is_web_search("Edge \u00B7 web searches"));
}

json envelope(json content) { return json{{"tenantBundle", {{"content", std::move(content)}}}}; }

// A content shape that fails to parse is judged with a null policy, which the cases expect to
// allow.
PolicyVerdict verdict(const json& env, const char* destination) {
  const auto policy = parse_tenant_policy(env);
  return policy_verdict(policy ? &*policy : nullptr, destination);
}

// A default-constructed verdict is the Allow result the cases compare against.
const PolicyVerdict kAllow{};

// With an approved list, any tool outside it is judged by unapproved_app rules, while approved
// tools and web searches always allow; rules filter by tools or except_tools, the strongest
// severity wins, and among equal ones the later rule's message is kept.
TEST(PolicyVerdict, RulesApprovedAndProhibitedLists) {
  const json approve_chatgpt_warn = envelope(
      {{"approved_assistants", {"ChatGPT "}},
       {"rules", {{{"type", "unapproved_app"}, {"severity", "warn"}, {"message", "Ask IT"}}}}});
  const json limited = envelope(
      {{"approved_assistants", {"chatgpt"}},
       {"rules",
        {{{"type", "unapproved_app"}, {"severity", "warn"}, {"tools", {"claude"}}},
         {{"type", "unapproved_app"}, {"severity", "block"}, {"except_tools", {"Claude"}}}}}});
  const json two_blocks = envelope(
      {{"prohibited_assistants", {"grok"}},
       {"rules",
        {{{"type", "unapproved_app"}, {"severity", "block"}, {"message", "first"}},
         {{"type", "unapproved_app"}, {"severity", "block"}, {"message", "second"}},
         {{"type", "unapproved_app"}, {"severity", "warn"}, {"message", "later warn"}}}}});
  const json prohibited_only = envelope({{"prohibited_assistants", {"claude"}}});
  const json blank_approved = envelope(
      {{"approved_assistants", {" ", ""}},
       {"rules", {{{"type", "unapproved_app"}, {"severity", "block"}}}}});
  // Claude expects Warn with no message, so none of the block rules may take effect: an empty or
  // non-string tools list, a blank tool entry, a wrongly cased type and an unknown severity each
  // void their rule.
  const json skipped_rules = envelope(
      {{"approved_assistants", {"chatgpt"}},
       {"rules",
        {{{"type", "unapproved_app"}, {"severity", "block"}, {"tools", json::array()}},
         {{"type", "unapproved_app"}, {"severity", "block"}, {"tools", {1}}},
         {{"type", "unapproved_app"}, {"severity", "block"}, {"tools", {"claude", " "}}},
         {{"type", "Unapproved_App"}, {"severity", "block"}},
         {{"type", "unapproved_app"}, {"severity", "deny"}},
         {{"type", "unapproved_app"}, {"severity", " WARN "}, {"tools", "claude"}},
         {{"type", " unapproved_app "}, {"severity", " WARN "}, {"message", 7}}}}});
  const json log_only = envelope(
      {{"approved_assistants", {"chatgpt"}},
       {"rules", {{{"type", "unapproved_app"}, {"severity", "log"}}}}});

  struct Case {
    const char* name;
    // Held by reference, so each case points at one of the locals above rather than copying it.
    const json& env;
    const char* destination;
    PolicyVerdict expected;
  } cases[] = {
      {"approved", approve_chatgpt_warn, "ChatGPT", kAllow},
      {"unapproved warn", approve_chatgpt_warn, "Claude", {VerdictKind::Warn, "claude", "Ask IT"}},
      {"web search never judged", approve_chatgpt_warn, "Edge \u00B7 web search", kAllow},
      {"rule for claude", limited, "Windows Terminal \u00B7 claude",
       {VerdictKind::Warn, "claude", std::nullopt}},
      {"rule excepting claude", limited, "Grok", {VerdictKind::Block, "grok", std::nullopt}},
      {"approved beats rules", limited, "ChatGPT", kAllow},
      {"later equal rule wins", two_blocks, "Grok", {VerdictKind::Block, "grok", "second"}},
      {"warn does not soften block", two_blocks, "Chrome \u00B7 https://x.com/i/grok",
       {VerdictKind::Block, "grok", "second"}},
      {"not prohibited", two_blocks, "Claude", kAllow},
      {"prohibited without rules", prohibited_only, "Claude", kAllow},
      {"blank approved list is none", blank_approved, "Claude", kAllow},
      {"capital severity counts, bad rules skipped", skipped_rules, "Claude",
       {VerdictKind::Warn, "claude", std::nullopt}},
      {"log allows", log_only, "Claude", kAllow},
      {"empty destination", approve_chatgpt_warn, "   ", kAllow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(c.env, c.destination), c.expected) << c.name;
  }
}

// Without a tenantBundle object holding an object content there is no policy at all.
TEST(PolicyParse, ShapesWithoutContentGiveNoPolicy) {
  const json shapes[] = {
      json(nullptr), json(42), json("text"), json::array(), json::object(),
      json{{"tenantBundle", nullptr}}, json{{"tenantBundle", {{"content", "x"}}}},
      json{{"tenantBundle", {{"other", json::object()}}}},
  };
  for (const auto& s : shapes) EXPECT_FALSE(parse_tenant_policy(s)) << s.dump();

  // Content that is an object still parses even when its fields have the wrong types: such fields
  // count as absent, and in the prohibited list only string entries survive, trimmed and
  // lowercased.
  const auto odd = parse_tenant_policy(envelope({{"rules", "x"},
                                                 {"approved_assistants", "chatgpt"},
                                                 {"prohibited_assistants", {1, " Grok ", nullptr}}}));
  ASSERT_TRUE(odd);
  EXPECT_TRUE(odd->rules.empty());
  EXPECT_FALSE(odd->approved);
  EXPECT_EQ(odd->prohibited, std::set<std::string>{"grok"});
}

// An empty store allows everything and shows the presence indicator.
TEST(PolicyStore, InstalledPolicyIsReplacedAndRemoved) {
  PolicyStore store;
  EXPECT_EQ(store.verdict("Claude"), kAllow);  // nothing installed yet
  EXPECT_TRUE(store.presence_indicator());
  store.install(envelope(
      {{"approved_assistants", {"chatgpt"}},
       {"rules", {{{"type", "unapproved_app"}, {"severity", "block"}, {"message", "No"}}}}}));
  EXPECT_EQ(store.verdict("Claude"), (PolicyVerdict{VerdictKind::Block, "claude", "No"}));
  EXPECT_EQ(store.verdict("ChatGPT"), kAllow);
  EXPECT_EQ(store.verdict("Claude \u00b7 web search"), kAllow);  // searches are never judged
  // A bundle without content removes the installed policy, so Claude is allowed again.
  store.install(json{{"presenceIndicatorEnabled", false}});
  EXPECT_EQ(store.verdict("Claude"), kAllow);
  // The exchange returns the previous value, true, so that install left the indicator on.
  EXPECT_TRUE(store.exchange_presence_indicator(false));
  EXPECT_FALSE(store.presence_indicator());

  // Two stores are two agents: installing in one leaves the other alone.
  PolicyStore other;
  // Claude is prohibited here with no approved list, so the warn rule applies to it.
  other.install(envelope({{"prohibited_assistants", {"claude"}},
                          {"rules", {{{"type", "unapproved_app"}, {"severity", "warn"}}}}}));
  EXPECT_EQ(other.verdict("Claude").kind, VerdictKind::Warn);
  EXPECT_EQ(store.verdict("Claude"), kAllow);
}

}  // namespace
}  // namespace velmir::judgement
