// The command line: flags, their precedence, and the usage text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/console.h"

namespace velmir::shell {

using Args = std::vector<std::string>;
using CommandFn = std::function<int(const Args&, os::Console&)>;

// What the dispatcher can run. A command left empty is not built yet: choosing it prints
// "velmir-agent: <flag> is not built yet" to standard error and exits 1.
struct Commands {
  std::function<void(const std::string&)> console_titles;  // "--console-titles" reader mode
  std::function<void()> attach_console;                    // attach to the parent's console
  CommandFn test, test_urls, probe, probe_markers, probe_focus, probe_terminals, probe_send,
      test_popup, sign_in, install, uninstall, install_autostart, uninstall_autostart, status,
      sign_out, test_report;
  std::function<std::optional<std::string>()> executable_path;
  std::function<bool(const std::string&)> should_self_install;
  std::function<void(const std::string&)> self_install_and_launch;
  std::function<int(bool auto_redact, bool verbose, os::Console&)> run_agent;
};

// An option that goes with a command, and whether it takes the next argument as its value.
struct OptionSpec {
  const char* name;
  enum class Value { None, Required, Optional } value = Value::None;
};

// The commands ("verbs"), one per run: two on one command line are refused, as is an option
// that the chosen command does not take.
struct FlagEntry {
  const char* flag;
  CommandFn Commands::*command;
  std::vector<OptionSpec> options;
};
const std::vector<FlagEntry>& flag_table();
// What the resident agent (no command) takes.
const std::vector<OptionSpec>& agent_options();

// Exit status of a command line that cannot be run as given (unknown, conflicting or
// incomplete options): distinct from 1, a command that ran and failed.
inline constexpr int kUsageError = 2;

int dispatch_command_line(const Args& args, Commands& commands, os::Console& console);

// The program's name as this platform's users type it: "Velmir.exe" on Windows.
std::string_view program_name();

// The text "--help" prints.
std::string usage_text();
// "velmir-agent 1.2.3"
std::string version_line();

bool has_arg(const Args& args, std::string_view flag);
// The argument after the first occurrence of `flag`, when there is one.
std::optional<std::string> flag_value(const Args& args, std::string_view flag);

}  // namespace velmir::shell
