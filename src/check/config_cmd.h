// velmir-check config: the configuration and switches in effect.
#pragma once

#include <string>
#include <vector>

#include "check/check.h"
#include "os/env.h"

namespace velmir::check {

// One compact JSON object: data directory, endpoints, block action, auto-redact,
// presence indicator and console URL, as the agent would use them now.
std::string config_report(const os::Env& env);

// What keeps the agent from using this configuration as meant: config.json there but not
// usable, an endpoint refused for plain http://. Empty when nothing does.
std::vector<std::string> config_problems(const os::Env& env);

// velmir-check config with the environment it reads: 0, 1 with problems, 2 for wrong usage.
int run_config_command(const Args& rest, Io& io, const os::Env& env);

}  // namespace velmir::check
