#include <gtest/gtest.h>

#include "shell/self_test.h"

namespace velmir::shell {
namespace {

TEST(SelfTest, DetectorSelfTestPrintsEveryCaseAndPasses) {
  os::CaptureConsole console;
  EXPECT_EQ(run_detector_self_test(console), 0);
  EXPECT_EQ(console.stdout_text,
            "PASS  my ssn is 123-45-6789                          expected [\"ssn\"]  got [\"ssn\"]\n"
            "PASS  card 4111111111111111 here                     expected [\"credit_card\"]  got [\"credit_card\"]\n"
            "PASS  key sk-abcdefghijklmnopqrstuvwxyz012345        expected [\"api_key\"]  got [\"api_key\"]\n"
            "PASS  ghp_abcdefghijklmnopqrstuvwxyz012345           expected [\"api_key\"]  got [\"api_key\"]\n"
            "PASS  AKIAIOSFODNN7EXAMPLE                           expected [\"api_key\"]  got [\"api_key\"]\n"
            "PASS  timestamp 1755556789012                        expected []  got []\n"
            "PASS  isbn 9780306406157                             expected []  got []\n"
            "PASS  write me a poem about the sea                  expected []  got []\n"
            "\n"
            "8 case(s), 0 failure(s)\n");
  EXPECT_EQ(console.stderr_text, "");
}

TEST(SelfTest, UrlSelfTestPrintsThirteenCasesAndPasses) {
  os::CaptureConsole console;
  EXPECT_EQ(run_url_self_test(console), 0);
  EXPECT_EQ(console.stdout_text,
            "PASS  https://chatgpt.com/c/67a1f0e2-8b3c-4d5e          expected true   got true\n"
            "PASS  https://claude.ai/new                             expected true   got true\n"
            "PASS  https://claude.com/new                            expected true   got true\n"
            "PASS  chatgpt.com                                       expected true   got true\n"
            "PASS  https://www.perplexity.ai/search?q=tax+rules      expected true   got true\n"
            "PASS  https://grok.com/                                 expected true   got true\n"
            "PASS  https://duckduckgo.com/?q=weather&ia=chat         expected true   got true\n"
            "PASS  https://en.wikipedia.org/wiki/ChatGPT             expected false  got false\n"
            "PASS  https://duckduckgo.com/?q=weather                 expected false  got false\n"
            "PASS  https://mail.google.com/mail/u/0/#inbox           expected false  got false\n"
            "PASS  https://notperplexity.ai/                         expected false  got false\n"
            "PASS  https://chatgpt.com@evil.example/                 expected false  got false\n"
            "PASS  how do I write a resume                           expected false  got false\n"
            "\n"
            "13 case(s), 0 failure(s)\n");
}

TEST(SelfTest, DriverCountsFailuresTruncatesAndPads) {
  const std::vector<SelfTestCase> cases = {
      {"https://chat.example.com/a/very/long/path/that/goes/on", "true", "false", false},
      {"\xC3\xA9t\xC3\xA9", "false", "false", true},
      {"", "[\"ssn\", \"api_key\"]", "[]", false},
  };
  os::CaptureConsole console;
  EXPECT_EQ(print_self_test(cases, {48, 5}, console), 1);
  EXPECT_EQ(console.stdout_text,
            "FAIL  https://chat.example.com/a/very/long/path/that/\xE2\x80\xA6  expected true   got false\n"
            "PASS  \xC3\xA9t\xC3\xA9" + std::string(45, ' ') + "  expected false  got false\n"
            "FAIL  " + std::string(48, ' ') + "  expected [\"ssn\", \"api_key\"]  got []\n"
            "\n"
            "3 case(s), 2 failure(s)\n");

  os::CaptureConsole empty;
  EXPECT_EQ(print_self_test({}, {45, 0}, empty), 0);
  EXPECT_EQ(empty.stdout_text, "\n0 case(s), 0 failure(s)\n");
}

}  // namespace
}  // namespace velmir::shell
