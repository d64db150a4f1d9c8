// The probe commands of Velmir.exe: "--probe", "--probe-markers", "--probe-terminals",
// "--probe-focus" and "--probe-send".
#pragma once

#include "shell/dispatch.h"

namespace velmir::desktop {

void add_probe_commands(shell::Commands& commands);

}  // namespace velmir::desktop
