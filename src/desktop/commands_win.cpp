#include "desktop/commands.h"

#include "desktop/console_titles.h"
#include "desktop/run_loop.h"

namespace velmir::desktop {

void add_watch_commands(shell::Commands& c) {
  c.run_agent = [](bool auto_redact, bool verbose, os::Console& console) {
    return run_agent(auto_redact, verbose, console);
  };
  c.console_titles = [](const std::string& list) { run_console_title_reader(list); };
  // The report asks a running agent how its hooks fared.
  c.status = [](const shell::Args&, os::Console& console) { return shell::run_status(console, running_agent_hooks); };
}

}  // namespace velmir::desktop
