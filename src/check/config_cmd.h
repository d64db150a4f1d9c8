// velmir-check config: the configuration and switches in effect.
#pragma once

#include <string>

#include "check/check.h"
#include "os/env.h"

namespace velmir::check {

// One compact JSON object: data directory, endpoints, block action, auto-redact,
// presence indicator and console URL, as the agent would use them now.
std::string config_report(const os::Env& env);

}  // namespace velmir::check
