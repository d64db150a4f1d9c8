// The resident agent: one per logon session, its hooks, threads and message loop.
#pragma once

#include "os/console.h"

namespace velmir::desktop {

// True when another agent already runs in this session (it has been poked to say so).
bool acquire_single_instance();

// Runs until the message loop ends; exits the process with status 1 itself when the
// keyboard hook cannot be installed.
int run_agent(bool auto_redact, bool verbose, os::Console& console);

}  // namespace velmir::desktop
