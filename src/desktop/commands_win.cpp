#include "desktop/commands.h"

#include "desktop/console_titles.h"
#include "desktop/run_loop.h"
#include "desktop/window_protocol.h"

namespace velmir::desktop {

namespace {

// A running agent of this session reads the stored session at once, rather than at the
// next turn of its watch.
void tell_running_agent() {
  if (HWND agent = FindWindowW(kMainClass, nullptr)) PostMessageW(agent, kSessionChangedMessage, 0, 0);
}

// `command`, and the running agent told when it changed the session.
shell::CommandFn telling_agent(shell::CommandFn command) {
  return [command = std::move(command)](const shell::Args& args, os::Console& console) {
    const int status = command(args, console);
    if (status == 0) tell_running_agent();
    return status;
  };
}

}  // namespace

void add_watch_commands(shell::Commands& c) {
  if (c.sign_in) c.sign_in = telling_agent(std::move(c.sign_in));
  if (c.sign_out) c.sign_out = telling_agent(std::move(c.sign_out));
  c.run_agent = [](bool auto_redact, bool verbose, os::Console& console) {
    return run_agent(auto_redact, verbose, console);
  };
  c.console_titles = [](const std::string& list) { run_console_title_reader(list); };
  // The report asks a running agent how its hooks fared.
  c.status = [](const shell::Args&, os::Console& console) { return shell::run_status(console, running_agent_hooks); };
}

}  // namespace velmir::desktop
