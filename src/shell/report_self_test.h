// "--test-report": sends one synthetic detection through the real reporter to the
// configured backend and lets the reporter print what came back.
#pragma once

#include <chrono>

#include "os/console.h"
#include "os/env.h"

namespace velmir::shell {

inline constexpr std::string_view kReportSelfTestPrompt = "my ssn is 123-45-6789 please help me file taxes";

// Exit status 1 when there is no API base or no stored session (nothing is printed to
// standard output then); otherwise 0 after `wait`, whatever the reporter met.
int run_report_self_test(const os::Env& env, os::Console& console,
                         std::chrono::milliseconds wait = std::chrono::seconds(12));

}  // namespace velmir::shell
