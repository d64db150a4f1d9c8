// "--status": who is signed in, where the agent reports, whether it starts at sign-in,
// what waits in the spool, how it is configured, which browsers it covers and how the
// organisation's rules treat a few typical destinations. Changes nothing on disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/console.h"
#include "os/env.h"
#include "os/http.h"
#include "reporting/coverage_status.h"
#include "surfaces/extensions.h"

namespace velmir::shell {

// What a running agent says of its input hooks.
struct AgentHookHealth {
  int reinstalls = 0;                  // put back after the system dropped them
  std::uint64_t unwatched_seconds = 0; // without watching since it started
};

// Where the report's facts come from; the command passes the system's, tests fixtures.
struct StatusSources {
  const os::Env* env = nullptr;
  std::uint64_t unix_now = 0;
  os::SteadyTime steady_now{};
  std::function<bool()> starts_at_login;
  surfaces::ProfileFiles* files = nullptr;
  os::HttpClient* client = nullptr;  // for the policy fetch
  // The running agent's answer; nothing (and no line) when no agent answers or none is asked.
  std::function<std::optional<AgentHookHealth>()> running_agent_hooks;
};

void print_status(const StatusSources& sources, os::Console& console);

// The "coverage" section from the agent's status file (none when it is missing or not
// readable), one string per line without line feeds. Whether that agent runs now follows
// coverage_status_current.
std::vector<std::string> coverage_section(const std::optional<reporting::CoverageStatus>& status,
                                          std::uint64_t unix_now, std::optional<bool> agent_answers);

// "re-installed 2 times, 14 s unwatched since start"
std::string hooks_line(const AgentHookHealth& health);

// The command: the process's environment, clocks, Run key, files and a new HTTP client.
int run_status(os::Console& console,
               std::function<std::optional<AgentHookHealth>()> running_agent_hooks = {});

}  // namespace velmir::shell
