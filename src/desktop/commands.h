// The commands of the Windows desktop agent, registered with the dispatcher.
#pragma once

#include "shell/dispatch.h"

namespace velmir::desktop {

// The resident agent and the console-title reader mode.
void add_watch_commands(shell::Commands& commands);

}  // namespace velmir::desktop
