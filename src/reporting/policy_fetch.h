// The policy distribution fetch: one GET whose answer, the policy envelope, carries the
// tenant policy and the organisation's presence-badge setting.
#pragma once

#include "reporting/backend.h"
#include "shell/console.h"

namespace velmir::reporting {

// Fetches and installs the envelope. Returns the presence setting after the call; every
// failure leaves the last policy and setting in force and prints nothing. `installed`
// tells whether an envelope was received and installed.
bool fetch_policy_distribution(const Backend& backend, shell::Console& console,
                               bool* installed = nullptr);

}  // namespace velmir::reporting
