// The installation commands of Velmir.exe: "--install", "--uninstall", the autostart
// pair and the no-argument self-install of a downloaded copy.
#pragma once

#include "shell/dispatch.h"

namespace velmir::desktop {

void add_install_commands(shell::Commands& commands);

}  // namespace velmir::desktop
