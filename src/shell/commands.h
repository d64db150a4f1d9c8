// The commands this build of the agent offers, wired for dispatch_command_line.
#pragma once

#include "shell/dispatch.h"

namespace velmir::shell {

Commands agent_commands();

}  // namespace velmir::shell
