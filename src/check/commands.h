// The subcommand table. Each subcommand lives in its own file under src/check/ and adds
// one line to all_subcommands() in commands.cpp.
#pragma once

#include <vector>

#include "check/check.h"
#include "os/env.h"

namespace velmir::check {

std::vector<Subcommand> all_subcommands();

Subcommand detect_subcommand();
Subcommand config_subcommand();
Subcommand url_subcommand();
Subcommand app_subcommand();
Subcommand tool_subcommand();
Subcommand verdict_subcommand();
Subcommand extension_subcommand();
Subcommand replay_subcommand();

// velmir-check replay with the environment it reads its defaults from.
int run_replay_command(const Args& rest, Io& io, const os::Env& env);

}  // namespace velmir::check
