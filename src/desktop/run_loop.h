// The resident agent: one per logon session, its hooks, threads and message loop.
#pragma once

#include <windows.h>

#include "capture/hook_renewal.h"
#include "os/console.h"

namespace velmir::desktop {

// True when another agent already runs in this session (it has been poked to say so).
bool acquire_single_instance();

// The agent's two hooks with their procedures, not yet installed.
capture::HookPair agent_hooks();

// The agent's message loop, until WM_QUIT: every message is dispatched but the renewal
// tick (WM_TIMER of `renewal_timer`, for no window), on which the hooks are put in again.
void pump_messages(capture::HookPair& hooks, UINT_PTR renewal_timer);

// Runs until the message loop ends; exits the process with status 1 itself when the
// keyboard hook cannot be installed.
int run_agent(bool auto_redact, bool verbose, os::Console& console);

}  // namespace velmir::desktop
