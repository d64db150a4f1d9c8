// The policy distribution fetch: one GET whose answer, the policy envelope, carries the
// tenant policy and the organisation's presence-badge setting.
#pragma once

#include "judgement/policy.h"
#include "os/console.h"
#include "reporting/backend.h"

namespace velmir::reporting {

// Fetches the envelope and installs it in `store`. Returns the presence setting after the
// call; every failure leaves the last policy and setting in force and prints nothing.
// `installed` tells whether an envelope was received and installed.
bool fetch_policy_distribution(const Backend& backend, judgement::PolicyStore& store, os::Console& console,
                               bool* installed = nullptr);

}  // namespace velmir::reporting
