#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "judgement/detect.h"
#include "judgement/detectors.h"
#include "judgement/keywords.h"
#include "judgement/policy.h"

namespace velmir::judgement {

void PrintTo(const Finding& f, std::ostream* os);

namespace {

using nlohmann::json;

std::shared_ptr<const DetectorSet> compile_list(const json& list) { return compile_detectors(json{{"detectors", list}}); }

// What one element becomes, alone in a policy: installed (kind) or refused (a piece of the reason).
TEST(TenantDetectors, EachElementIsInstalledOrRefusedAlone) {
  struct Case {
    const char* name;
    json element;
    const char* installed_kind;  // nullptr: refused
    const char* reason = "";
  };
  std::string long_keyword(257, 'k');
  json many = json::array();
  for (int i = 0; i < 100000; ++i) many.push_back("word" + std::to_string(i));
  const Case cases[] = {
      {"keywords", {{"category", "project_codename"}, {"action", "block"}, {"keywords", {"Nightjar", "Bluebird"}}}, "keywords"},
      {"keyword options",
       {{"category", "code"}, {"action", "log"}, {"keywords", {"NJ"}}, {"case_sensitive", true}, {"whole_word", false}},
       "keywords"},
      {"pattern", {{"category", "customer_id"}, {"action", "log"}, {"pattern", "CUST-[0-9]{8}"}}, "pattern"},
      {"pattern with validator and near",
       {{"category", "card_ref"}, {"action", "block"}, {"pattern", "\\b[0-9]{16}\\b"}, {"validator", "luhn"},
        {"near", {{"keywords", {"card"}}, {"within", 30}}}},
       "pattern"},
      {"secrets pack", {{"category", "credentials"}, {"action", "block"}, {"builtin", "secrets"}}, "builtin"},
      {"iban pack", {{"category", "bank_account"}, {"action", "block"}, {"builtin", "iban"}}, "builtin"},
      // Each kind of invalid element.
      {"not an object", "Nightjar", nullptr, "not an object"},
      {"no category", {{"action", "block"}, {"keywords", {"x"}}}, nullptr, "\"category\""},
      {"capitals", {{"category", "Project"}, {"action", "block"}, {"keywords", {"x"}}}, nullptr, "lowercase"},
      {"41 characters", {{"category", std::string(41, 'a')}, {"action", "block"}, {"keywords", {"x"}}}, nullptr, "1 to 40"},
      {"built-in name", {{"category", "credit_card"}, {"action", "block"}, {"keywords", {"x"}}}, nullptr, "uses itself"},
      {"judgement's name", {{"category", "unapproved_app"}, {"action", "log"}, {"keywords", {"x"}}}, nullptr, "uses itself"},
      {"no action", {{"category", "c"}, {"keywords", {"x"}}}, nullptr, "\"action\""},
      {"warn action", {{"category", "c"}, {"action", "warn"}, {"keywords", {"x"}}}, nullptr, "\"action\""},
      {"no kind", {{"category", "c"}, {"action", "block"}}, nullptr, "exactly one"},
      {"two kinds", {{"category", "c"}, {"action", "block"}, {"keywords", {"x"}}, {"pattern", "x"}}, nullptr, "exactly one"},
      {"keywords not a list", {{"category", "c"}, {"action", "block"}, {"keywords", "x"}}, nullptr, "non-empty array"},
      {"no keywords", {{"category", "c"}, {"action", "block"}, {"keywords", json::array()}}, nullptr, "non-empty array"},
      {"a number", {{"category", "c"}, {"action", "block"}, {"keywords", {"x", 3}}}, nullptr, "non-blank string"},
      {"a blank", {{"category", "c"}, {"action", "block"}, {"keywords", {"x", "  "}}}, nullptr, "non-blank string"},
      {"only invisible", {{"category", "c"}, {"action", "block"}, {"keywords", {"\u200b"}}}, nullptr, "invisible"},
      {"too long", {{"category", "c"}, {"action", "block"}, {"keywords", {long_keyword}}}, nullptr, "256 bytes"},
      {"bad option", {{"category", "c"}, {"action", "block"}, {"keywords", {"x"}}, {"whole_word", "no"}}, nullptr, "true or false"},
      {"does not compile", {{"category", "c"}, {"action", "block"}, {"pattern", "CUST-([0-9]"}}, nullptr, "does not compile"},
      {"empty pattern", {{"category", "c"}, {"action", "block"}, {"pattern", ""}}, nullptr, "1 to 2000"},
      {"matches empty: star", {{"category", "c"}, {"action", "block"}, {"pattern", "[0-9]*"}}, nullptr, "empty text"},
      {"matches empty: boundary", {{"category", "c"}, {"action", "block"}, {"pattern", "\\b"}}, nullptr, "empty text"},
      {"matches empty: alternative", {{"category", "c"}, {"action", "block"}, {"pattern", "secret|"}}, nullptr, "empty text"},
      {"matches empty: anchors", {{"category", "c"}, {"action", "block"}, {"pattern", "\\A\\b"}}, nullptr, "empty text"},
      {"unknown validator", {{"category", "c"}, {"action", "block"}, {"pattern", "x+"}, {"validator", "crc32"}}, nullptr, "\"validator\""},
      {"near without words",
       {{"category", "c"}, {"action", "block"}, {"pattern", "[0-9]{9}"}, {"near", {{"keywords", json::array()}, {"within", 5}}}},
       nullptr, "\"near\""},
      {"near too far",
       {{"category", "c"}, {"action", "block"}, {"pattern", "[0-9]{9}"}, {"near", {{"keywords", {"acct"}}, {"within", 5000}}}},
       nullptr, "\"within\""},
      {"unknown pack", {{"category", "c"}, {"action", "block"}, {"builtin", "passports"}}, nullptr, "\"builtin\""},
      // Hostile elements cost a refusal, nothing more.
      {"100,000 keywords", {{"category", "c"}, {"action", "block"}, {"keywords", many}}, nullptr, "past 10000 keywords"},
      {"DFA that would explode", {{"category", "c"}, {"action", "block"}, {"pattern", "(?:a|b)*a(?:a|b){1000}"}}, nullptr,
       "memory budget"},
      {"repetition past RE2's limit", {{"category", "c"}, {"action", "block"}, {"pattern", "((((x{30}){30}){30}){30})"}},
       nullptr, "does not compile"},
  };
  for (const auto& c : cases) {
    const auto set = compile_list(json::array({c.element}));
    ASSERT_NE(set, nullptr);
    if (c.installed_kind) {
      ASSERT_EQ(set->installed().size(), 1u) << c.name << ": " << (set->refused().empty() ? "" : set->refused()[0].reason);
      EXPECT_EQ(set->installed()[0].kind, c.installed_kind) << c.name;
      EXPECT_TRUE(set->refused().empty()) << c.name;
    } else {
      EXPECT_TRUE(set->installed().empty()) << c.name;
      ASSERT_EQ(set->refused().size(), 1u) << c.name;
      EXPECT_EQ(set->refused()[0].index, 0u) << c.name;
      EXPECT_NE(set->refused()[0].reason.find(c.reason), std::string::npos) << c.name << ": " << set->refused()[0].reason;
    }
  }
}

TEST(TenantDetectors, BadElementsLeaveTheOthersInstalled) {
  json list = json::array();
  list.push_back({{"category", "project_codename"}, {"action", "block"}, {"keywords", {"Nightjar"}}});
  list.push_back({{"category", "broken"}, {"action", "block"}, {"pattern", "("}});
  list.push_back(42);
  list.push_back({{"category", "customer_id"}, {"action", "log"}, {"pattern", "CUST-[0-9]{8}"}});
  const auto set = compile_list(list);
  ASSERT_EQ(set->installed().size(), 2u);
  EXPECT_EQ(set->installed()[0].category, "project_codename");
  EXPECT_EQ(set->installed()[1].category, "customer_id");
  ASSERT_EQ(set->refused().size(), 2u);
  EXPECT_EQ(set->refused()[0].index, 1u);
  EXPECT_EQ(set->refused()[0].category, "broken");
  EXPECT_EQ(set->refused()[1].index, 2u);
  EXPECT_EQ(categories("Nightjar and CUST-12345678", set.get()), std::vector<std::string>{"project_codename"});

  // The keyword count is the policy's: the element that would pass it is refused.
  json words = json::array();
  for (int i = 0; i < 6000; ++i) words.push_back("w" + std::to_string(i));
  const auto counted = compile_list({{{"category", "a"}, {"action", "block"}, {"keywords", words}},
                                     {{"category", "b"}, {"action", "block"}, {"keywords", words}}});
  ASSERT_EQ(counted->installed().size(), 1u);
  ASSERT_EQ(counted->refused().size(), 1u);
  EXPECT_EQ(counted->refused()[0].category, "b");

  // So is the instruction budget: eight patterns of 457 instructions fit, the ninth does not.
  json heavy = json::array();
  for (int i = 0; i < 10; ++i) {
    heavy.push_back({{"category", "p" + std::to_string(i)}, {"action", "block"}, {"pattern", "x(?:a|b)*a(?:a|b){450}"}});
  }
  const auto budgeted = compile_list(heavy);
  EXPECT_EQ(budgeted->installed().size(), 8u);
  ASSERT_EQ(budgeted->refused().size(), 2u);
  EXPECT_NE(budgeted->refused()[0].reason.find("policy past its budget"), std::string::npos);

  EXPECT_EQ(compile_detectors(json{{"rules", json::array()}}), nullptr);
  const auto not_list = compile_detectors(json{{"detectors", {{"category", "x"}}}});
  ASSERT_NE(not_list, nullptr);
  EXPECT_TRUE(not_list->installed().empty());
  EXPECT_EQ(not_list->refused().size(), 1u);
}

// The policy the text table is judged with: one element of each kind.
std::shared_ptr<const DetectorSet> text_table_set() {
  static const auto set = compile_list(json::parse(R"([
    {"category": "project_codename", "action": "block", "keywords": ["Nightjar", "Project Bluebird", "ΟΔΥΣΣΕΑΣ",
      "Проект", "Straße", "kelvin", "夜鹰", "ナイトジャー", "นกเค้า"]},
    {"category": "code_tag", "action": "block", "keywords": ["NJ"], "case_sensitive": true},
    {"category": "fragment", "action": "block", "keywords": ["intranet"], "whole_word": false},
    {"category": "customer_id", "action": "log", "pattern": "CUST-[0-9]{8}"},
    {"category": "card_ref", "action": "block", "pattern": "\\b[0-9]{16}\\b", "validator": "luhn"},
    {"category": "routing", "action": "block", "pattern": "\\b[0-9]{9}\\b", "near": {"keywords": ["routing", "ABA"], "within": 20}},
    {"category": "bank_account", "action": "block", "builtin": "iban"},
    {"category": "credentials", "action": "block", "builtin": "secrets"}
  ])"));
  return set;
}

TEST(TenantDetectors, TextsAgainstFindings) {
  const auto set = text_table_set();
  ASSERT_TRUE(set->refused().empty()) << set->refused()[0].reason;
  struct Case {
    std::string text;
    std::vector<std::string> found;  // category:matched text, in scan_all order
  };
  const std::string jwt =
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ."
      "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
  const std::string fine_grained = "github_pat_11ABCDEFG0123456789abc_" + std::string(59, 'Z');
  const std::string pem =
      "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA0Z3VS5JJcds3xfn/ygWyF8PbnGy0AHB7MhgHcTz6sE2I2yPB\n"
      "aFDrBz9vFqU4yKnWv8mHVr3Q==\n-----END RSA PRIVATE KEY-----";
  const Case cases[] = {
      // Keywords: case folded, whole words, phrases, several scripts.
      {"the nightjar launch", {"project_codename:nightjar"}},
      {"NIGHTJAR, and NightJar.", {"project_codename:NIGHTJAR", "project_codename:NightJar"}},
      {"Nightjars and xNightjar", {}},
      {"Nightjar's plan", {"project_codename:Nightjar"}},
      {"project  bluebird", {}},
      {"PROJECT BLUEBIRD ships", {"project_codename:PROJECT BLUEBIRD"}},
      {"project\u00a0bluebird", {"project_codename:project\u00a0bluebird"}},  // a no-break space reads as a blank
      {"night\u200bjar", {"project_codename:night\u200bjar"}},  // a zero-width space is removed
      {"ο οδυσσεας φτάνει", {"project_codename:οδυσσεας"}},                      // final sigma folds like sigma
      {"Οδυσσεασμός", {}},
      {"наш ПРОЕКТ готов", {"project_codename:ПРОЕКТ"}},
      {"проекты", {}},
      {"STRA\u1E9EE 5", {"project_codename:STRA\u1E9EE"}},  // capital sharp s folds to sharp s
      {"strasse", {}},                                       // simple folding keeps sharp s apart from ss
      {"\u212Aelvin scale", {"project_codename:\u212Aelvin"}},
      {"这是夜鹰项目", {"project_codename:夜鹰"}},  // no blanks between words in Chinese
      {"プロジェクトナイトジャーの件", {"project_codename:ナイトジャー"}},
      {"请查看Nightjar项目", {"project_codename:Nightjar"}},
      {"โครงการนกเค้าของเรา", {"project_codename:นกเค้า"}},
      // Case-sensitive and part-word keywords.
      {"NJ team, nj team", {"code_tag:NJ"}},
      {"NJX", {}},
      {"see acme-intranet42 and xINTRANETx", {"fragment:intranet", "fragment:INTRANET"}},
      // Patterns, validators and nearby words.
      {"order CUST-12345678 today", {"customer_id:CUST-12345678"}},
      {"order cust-12345678", {}},
      {"order CUST\uff0d12345678", {"customer_id:CUST\uff0d12345678"}},
      {"ref 4111111111111111", {"credit_card:4111111111111111", "card_ref:4111111111111111"}},
      {"ref 4111111111111112", {}},
      {"routing number 021000021", {"routing:021000021"}},
      {"021000021 is our ABA", {"routing:021000021"}},
      {"number 021000021", {}},
      {"routing is long ago, many words later 021000021", {}},
      {"DE89 3704 0044 0532 0130 00", {"bank_account:DE89 3704 0044 0532 0130 00"}},
      {"iban DE89370400440532013000.", {"bank_account:DE89370400440532013000"}},
      {"GB82 WEST 1234 5698 7654 32 THE END", {"bank_account:GB82 WEST 1234 5698 7654 32"}},
      {"DE89 3704 0044 0532 0130 01", {}},
      // The secrets pack: published examples, then near misses.
      {pem, {"credentials:" + pem}},
      {"-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA\n-----END PUBLIC KEY-----", {}},
      {"token " + jwt, {"credentials:" + jwt}},
      {"eyJhbGciOiJIUzI1NiJ9 alone", {}},
      {fine_grained, {"credentials:" + fine_grained}},
      {"github_pat_11ABCDEFG0123456789abc_" + std::string(58, 'Z'), {}},
      {"gho_" + std::string(36, 'a'), {"credentials:gho_" + std::string(36, 'a')}},
      {"gho_" + std::string(35, 'a'), {}},
      {"xoxb-17653672481-19874698323-pdFZKVeTuE8sk7oOcBrzbqgy", {"credentials:xoxb-17653672481-19874698323-pdFZKVeTuE8sk7oOcBrzbqgy"}},
      {"xoxz-17653672481-19874698323", {}},
      {"key=AIzaSyDaGmWKa4JsXZ-HjGw7ISLn_3namBGewQe", {"credentials:AIzaSyDaGmWKa4JsXZ-HjGw7ISLn_3namBGewQe"}},
      {"AIzaSyDaGmWKa4JsXZ-HjGw7ISLn_3namBGew", {}},
      {"sk_live_4eC39HqLyjWDarjtT1zdp7dc", {"credentials:sk_live_4eC39HqLyjWDarjtT1zdp7dc"}},
      {"sk_test_4eC39HqLyjWDarjtT1zdp7dc", {}},
      {"postgres://admin:s3cr3t@db.internal:5432/app", {"credentials:postgres://admin:s3cr3t@db.internal:5432"}},
      {"postgres://db.internal:5432/app", {}},
      {"Server=tcp:sql.example.com,1433;Database=app;User ID=sa;Password=Hunter2!;",
       {"credentials:Server=tcp:sql.example.com,1433;Database=app;User ID=sa;Password=Hunter2!"}},
      {"Server=sql;Database=app;Integrated Security=true;", {}},
      // The built-in three come first and are unchanged.
      {"Nightjar 123-45-6789", {"ssn:123-45-6789", "project_codename:Nightjar"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& f : scan_all(c.text, set.get())) got.push_back(f.category + ":" + c.text.substr(f.start, f.end - f.start));
    EXPECT_EQ(got, c.found) << c.text;
  }
}

TEST(TenantDetectors, LogDetectorsAreReportedButNeverHeldOrRedacted) {
  const auto set = text_table_set();
  const std::string t = "Nightjar for CUST-12345678";
  EXPECT_EQ(categories(t, set.get()), std::vector<std::string>{"project_codename"});
  EXPECT_EQ(reported_categories(t, set.get()), (std::vector<std::string>{"customer_id", "project_codename"}));
  EXPECT_EQ(redact(t, set.get()), "[REDACTED] for CUST-12345678");
  // Findings of the built-ins and of the tenant overlap: the later start wins, as before.
  EXPECT_EQ(redact("nightjar 4111 1111 1111 1111 done", set.get()), "[REDACTED] [REDACTED] done");
  EXPECT_EQ(redact("plain words", set.get()), "plain words");
}

TEST(TenantDetectors, BindingReachesTheTextOnlyCalls) {
  const std::string t = "ship Nightjar on 123-45-6789";
  DetectorSlot slot;
  EXPECT_EQ(categories(t), std::vector<std::string>{"ssn"});
  {
    ScopedDetectorBinding bind(slot);
    EXPECT_EQ(categories(t), std::vector<std::string>{"ssn"});  // nothing published yet
    slot.publish(text_table_set());
    EXPECT_EQ(categories(t), (std::vector<std::string>{"project_codename", "ssn"}));
    EXPECT_EQ(redact(t), "ship [REDACTED] on [REDACTED]");
    EXPECT_EQ(scan(t).size(), 2u);
  }
  EXPECT_EQ(categories(t), std::vector<std::string>{"ssn"});
  // Without a set, the self-test samples give exactly what they always gave.
  for (const auto& s : detector_samples()) EXPECT_EQ(categories(s.text), s.expected) << s.text;
}

TEST(TenantDetectors, PolicyStoreCompilesOnInstallAndKeepsAnUnchangedSet) {
  const json detectors = json::parse(R"([{"category": "project_codename", "action": "block", "keywords": ["Nightjar"]}])");
  const json envelope = {{"tenantBundle", {{"content", {{"detectors", detectors}}}}}};
  PolicyStore store;
  EXPECT_EQ(store.detectors().current(), nullptr);
  store.install(envelope);
  const auto first = store.detectors().current();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->installed().size(), 1u);
  store.install(envelope);
  EXPECT_EQ(store.detectors().current(), first);  // not compiled again
  json changed = envelope;
  changed["tenantBundle"]["content"]["detectors"][0]["keywords"].push_back("Bluebird");
  store.install(changed);
  EXPECT_NE(store.detectors().current(), first);
  store.install(json{{"tenantBundle", {{"content", {{"rules", json::array()}}}}}});
  EXPECT_EQ(store.detectors().current(), nullptr);
}

// The automaton against a plain search, with its full table and with failure links only.
TEST(KeywordAutomaton, FindsEveryOccurrenceLikeAPlainSearch) {
  std::mt19937 rng(7);
  const std::string alphabet = "abcA\xC3\xA9";
  for (int round = 0; round < 200; ++round) {
    std::vector<KeywordAutomaton::Word> words;
    const int count = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) {
      std::string w;
      const int len = 1 + static_cast<int>(rng() % 4);
      for (int j = 0; j < len; ++j) w += "abc"[rng() % 3];
      words.push_back({w, static_cast<std::uint32_t>(i)});
    }
    std::string text;
    for (int j = 0; j < 60; ++j) text += alphabet[rng() % alphabet.size()];
    std::vector<std::tuple<std::size_t, std::size_t, std::uint32_t>> expected;
    std::string folded = text;
    for (char& c : folded) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    for (std::size_t end = 1; end <= text.size(); ++end) {
      for (const auto& w : words) {
        if (w.bytes.size() <= end && folded.compare(end - w.bytes.size(), w.bytes.size(), w.bytes) == 0) {
          expected.emplace_back(end - w.bytes.size(), end, w.id);
        }
      }
    }
    std::sort(expected.begin(), expected.end());
    for (std::size_t table : {KeywordAutomaton::kMaxTableEntries, std::size_t{0}}) {
      const KeywordAutomaton a(words, true, table);
      EXPECT_EQ(a.has_table(), table != 0);
      std::vector<std::tuple<std::size_t, std::size_t, std::uint32_t>> got;
      a.each(text, [&](std::size_t s, std::size_t e, std::uint32_t id) { got.emplace_back(s, e, id); });
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, expected) << "round " << round << " table " << table << " text " << text;
    }
  }
}

TEST(TenantDetectors, Validators) {
  EXPECT_EQ(luhn_valid("4111 1111 1111 1111"), 19u);
  EXPECT_EQ(luhn_valid("4111 1111 1111 1112"), 0u);
  EXPECT_EQ(luhn_valid("0"), 0u);  // one digit is no number to check
  EXPECT_EQ(iban_mod97_valid("DE89370400440532013000"), 22u);
  EXPECT_EQ(iban_mod97_valid("de89370400440532013000"), 22u);
  EXPECT_EQ(iban_mod97_valid("DE89 3704 0044 0532 0130 00 AB"), 27u);
  EXPECT_EQ(iban_mod97_valid("DE88370400440532013000"), 0u);
  EXPECT_EQ(iban_mod97_valid("DE89"), 0u);
}

}  // namespace
}  // namespace velmir::judgement
