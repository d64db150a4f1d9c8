// The resident agent's start-up lines, with and without a session and with either source
// of auto-redact.
#include <gtest/gtest.h>

#include "shell/agent_lines.h"

namespace velmir::shell {
namespace {

const std::string kBanner = "velmir-agent \u00B7 Windows\n";
const std::string kOn = "reporting: enabled\n";
const std::string kOff = "reporting: disabled \u2014 detecting locally, nothing leaves this machine\n";
const std::string kWatching = "watching. ctrl-c to stop.\n\n";
// The line keeps 14 spaces between "you" and "type" exactly as agent_start_lines writes it. Only
// the source in parentheses changes between cases.
std::string redact_line(const std::string& source) {
  return "auto-redact: ON (" + source + ") \u2014 a detected secret is rewritten as you" +
         std::string(14, ' ') + "type, before the send rather than after\n";
}

TEST(AgentLines, StartLines) {
  struct Case {
    AgentStart start;
    std::string expected;
  };
  // Reporting reads enabled only when both of the first two fields are true. The third field adds
  // the auto-redact line, and the fourth chooses "tenant policy" over "--auto-redact" as its named
  // source.
  const Case cases[] = {
      {{true, true, false, false}, kBanner + kOn + kWatching},
      {{true, false, false, false}, kBanner + kOff + kWatching},
      {{false, true, false, false}, kBanner + kOff + kWatching},  // nowhere to report to
      {{true, true, true, false}, kBanner + kOn + redact_line("--auto-redact") + kWatching},
      {{true, false, true, true}, kBanner + kOff + redact_line("tenant policy") + kWatching},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_start_lines(c.start), c.expected);
}

TEST(AgentLines, AccountLines) {
  // The second line appears only when the second argument is true: an e-mail gives "signed in as",
  // and none gives the line pointing to the tray icon. Control bytes in the e-mail are printed as
  // \x escapes.
  EXPECT_EQ(agent_account_lines("Both", true, std::string("ana@example.test")),
            "on a block, the notice offers: Both\nsigned in as ana@example.test\n");
  EXPECT_EQ(agent_account_lines("RedactOnly", true, std::nullopt),
            "on a block, the notice offers: RedactOnly\nnot signed in; the tray icon asks for it\n");
  EXPECT_EQ(agent_account_lines("OverrideOnly", false, std::nullopt),
            "on a block, the notice offers: OverrideOnly\n");
  // The e-mail comes from the auth service's answer: shown, never obeyed.
  EXPECT_EQ(agent_account_lines("Both", true, std::string("ana\x1b]0;pwned\x07@x")),
            "on a block, the notice offers: Both\nsigned in as ana\\x1b]0;pwned\\x07@x\n");
}

}  // namespace
}  // namespace velmir::shell
