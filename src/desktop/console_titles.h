// Console titles of other processes. A GUI process reads them by attaching to each console
// in turn, so the agent runs a short-lived copy of itself in "--console-titles" mode.
#pragma once

#include <string>
#include <vector>

#include "surfaces/desktop.h"

namespace velmir::desktop {

// The titles of the given sessions, through the cache and the reader process; empty when
// the reader cannot be started or does not finish within 2 s.
surfaces::ConsoleTitles console_titles(const std::vector<surfaces::ProcessId>& sessions);

// The "--console-titles" mode: prints "<id>\t<title>" for each listed session.
void run_console_title_reader(const std::string& list);

}  // namespace velmir::desktop
