// The "velmir-reporter" thread: the reporter's steps driven by the steady clock, with its
// own HTTP client, and the agent's spool, policy fetch and heartbeat.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "accounts/auth.h"
#include "judgement/policy.h"
#include "os/console.h"
#include "os/env.h"
#include "reporting/coverage.h"
#include "reporting/reporter.h"

namespace velmir::runtime {

// How often the reporter looks at the stored session when nothing else wakes it.
inline constexpr std::chrono::seconds kSessionWatchInterval{20};

// The thread body: runs until every handle is gone and the queue is empty.
void run_reporter(reporting::ReporterLoop& loop, reporting::ReportQueue& queue,
                  std::chrono::milliseconds wait = reporting::kFlushInterval);

// Everything start_reporter needs to build the thread's state. The pointed-to objects
// must outlive the thread.
struct ReporterConfig {
  std::string api_base;
  reporting::TokenSource access_token;
  // When given: reports are bound to the account signed in and go out under it only, none
  // is queued while no one is signed in, and the stored session is watched for changes
  // made by other processes (access_token may then stay empty).
  std::shared_ptr<accounts::AuthState> auth;
  std::string data_dir;
  const os::Env* env = nullptr;                // the heartbeat's device name and seed
  judgement::PolicyStore* policy = nullptr;  // where fetched policies go
  os::Console* console = nullptr;
  // The running agent keeps the employee's history of judged sends ("history.txt");
  // one-shot reporters (the report self-test) do not.
  bool keep_history = false;
  // The run loop's hook figures and UI Automation; when given, the heartbeat carries them
  // and the reports' fate as "coverage" (unless VELMIR_HEARTBEAT_COVERAGE=0).
  std::shared_ptr<reporting::CoverageFeed> coverage;
};

// Where a running agent keeps the number of sends it judged while no one was signed in
// (not queued, not spooled: only counted), and that number.
std::string unreported_count_path(const std::string& data_dir);
std::optional<std::uint64_t> unreported_count(const std::string& data_dir);

// The agent's spool, policy fetch and heartbeat for a data directory; `env`, `policy` and
// `console` must outlive the thread.
// With `coverage`, the heartbeat carries it (unless VELMIR_HEARTBEAT_COVERAGE=0) and the
// loop counts the reports' fate into it.
reporting::ReporterSetup agent_reporter_setup(const std::string& data_dir, const os::Env& env, judgement::PolicyStore& policy,
                                   os::Console& console,
                                   std::shared_ptr<reporting::CoverageFeed> coverage = nullptr);

// A new report id from the system's random generator.
std::string new_report_id();

// Whether the heartbeat carries "coverage": yes unless VELMIR_HEARTBEAT_COVERAGE is "0".
bool heartbeat_coverage_enabled(const os::Env& env);

// Starts "velmir-reporter" with its own HTTP client. When the thread cannot be created
// the error reads "spawn reporter thread: <reason>"; the caller decides what to do.
[[nodiscard]] std::expected<reporting::ReporterHandle, std::string> start_reporter(ReporterConfig config);

}  // namespace velmir::runtime
