// The installation commands of Velmir.exe: "--install", "--uninstall", the autostart
// pair and the no-argument self-install of a downloaded copy.
#pragma once

#include <string>

#include "shell/dispatch.h"

namespace velmir::desktop {

void add_install_commands(shell::Commands& commands);

// The steps the Windows Installer package runs as its custom actions. The package may run
// without any user interface (msiexec /qn), so none of them shows anything, and none fails
// the package: each does what it can.
//
// Before files are replaced or removed: asks a running agent to quit and waits for it, as
// --install and --uninstall do.
void package_stop_agent() noexcept;
// After an install or upgrade: starts the installed program, as --install's self-install does.
void package_start_agent(const std::wstring& installed) noexcept;
// On install: drops the uninstall entry an earlier self-install wrote, so that the program
// is listed once, through the package.
void package_drop_own_entry() noexcept;
// After removal (not an upgrade's): deletes what --uninstall deletes from the data
// directory; config.json stays.
void package_remove_local_data() noexcept;

}  // namespace velmir::desktop
