// "--test-report": the deployment check. Sends one synthetic detection through the
// reporter's own delivery (evaluate, then ingest) to the configured backend, under the
// account signed in, and says whether the backend took it.
#pragma once

#include "os/console.h"
#include "os/env.h"

namespace velmir::shell {

inline constexpr std::string_view kReportSelfTestPrompt = "my ssn is 123-45-6789 please help me file taxes";

// Exit status 1 when there is no API base or no stored session (nothing is printed to
// standard output then), and 1 when the backend did not take the report; 0 once it has.
// Returns as soon as the backend has answered (each call is bounded by the reporter's
// time-out). The synthetic report is marked as a self-test in both bodies, so that the
// backend can keep it out of the user's record, and it is never spooled: one that is not
// delivered now is not delivered later either.
int run_report_self_test(const os::Env& env, os::Console& console);

}  // namespace velmir::shell
