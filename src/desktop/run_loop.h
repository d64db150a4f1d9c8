// The resident agent: one per logon session, its hooks, threads and message loop.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "capture/hook_renewal.h"
#include "os/console.h"
#include "reporting/coverage.h"
#include "shell/status.h"

namespace velmir::desktop {

// True when another agent already runs for this user in this session (it has been poked to
// say so). The lock's name holds the user's SID. When the lock is held but no agent shows
// its window within `answer_ms`, or the lock cannot be had at all, this one starts anyway
// and says why on `console`.
bool acquire_single_instance(os::Console& console, DWORD answer_ms);
// "Local\\VelmirAgent-" and the user's SID ("Local\\VelmirAgent" when the SID cannot be read).
std::wstring single_instance_name();
bool acquire_single_instance(os::Console& console);

// What a running agent's hooks went through, as --status shows it; none when no agent
// answers.
std::optional<shell::AgentHookHealth> running_agent_hooks();

// The agent's two hooks with their procedures, not yet installed.
capture::HookPair agent_hooks();

// The check for dropped hooks: on each tick of its thread timer, the system's last input is
// compared with what the hooks saw, and the hooks go in again at once when they missed it.
struct HookCheck {
  UINT_PTR timer = 0;
  capture::HookWatch* watch = nullptr;
  std::function<void()> on_warning;  // once per loss of working hooks
  // Given the hook figures after each check, for the heartbeat (atomics: never waits).
  reporting::CoverageFeed* coverage = nullptr;
};

// The agent's message loop, until WM_QUIT: every message is dispatched but the renewal
// tick (WM_TIMER of `renewal_timer`, for no window), on which the hooks are put in again,
// and the check's tick.
void pump_messages(capture::HookPair& hooks, UINT_PTR renewal_timer, const HookCheck& check = {});

// Runs until the message loop ends; exits the process with status 1 itself when the
// keyboard hook cannot be installed.
int run_agent(bool auto_redact, bool verbose, os::Console& console);

}  // namespace velmir::desktop
