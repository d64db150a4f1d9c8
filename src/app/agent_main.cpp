// Entry point of Velmir.exe (Windows, GUI subsystem) and velmir-agent (Linux host build).
#include <exception>

#include "os/console.h"
#include "os/process.h"
#include "shell/commands.h"
#include "shell/dispatch.h"
#ifdef _WIN32
#include "desktop/commands.h"
#include "desktop/install_commands.h"
#include "desktop/notice_preview.h"
#include "desktop/probe_commands.h"

namespace {

// The commands that show the agent's windows.
void add_window_commands(velmir::shell::Commands& c) {
  c.test_popup = [](const velmir::shell::Args&, velmir::os::Console& console) {
    return velmir::desktop::run_notice_preview([&console](std::string_view t) { console.out(t); },
                                               [&console](std::string_view t) { console.err(t); });
  };
}

}  // namespace
#endif

int main(int argc, char** argv) {
  try {
    const auto args = velmir::os::command_line_args(argc, argv);
    velmir::shell::Commands commands = velmir::shell::agent_commands();
#ifdef _WIN32
    velmir::desktop::add_install_commands(commands);
    add_window_commands(commands);
    velmir::desktop::add_watch_commands(commands);
    velmir::desktop::add_probe_commands(commands);
#endif
    // Lives as long as the process: the agent's threads print through it to the very end,
    // after main's frame would be gone.
    static velmir::os::StdConsole* const console = new velmir::os::StdConsole;
    return velmir::shell::dispatch_command_line(args, commands, *console);
  } catch (const std::exception& e) {
    velmir::os::write_stderr(std::string("velmir-agent: ") + e.what() + "\n");
    return 1;
  }
}
