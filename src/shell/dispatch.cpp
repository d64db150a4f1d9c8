#include "shell/dispatch.h"

#include <algorithm>

#include "storage/defaults.h"
#include "storage/version.h"
#include "text/unicode.h"

namespace velmir::shell {

namespace {

using V = OptionSpec::Value;

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h" || arg == "/?"; }

}  // namespace

const std::vector<FlagEntry>& flag_table() {
  static const std::vector<FlagEntry> table = {
      {"--version", nullptr, {}},  // handled by the dispatcher itself
      {"--test", &Commands::test, {}},
      {"--test-urls", &Commands::test_urls, {}},
      {"--probe", &Commands::probe, {}},
      {"--probe-markers", &Commands::probe_markers, {}},
      {"--probe-focus", &Commands::probe_focus, {{"--tree", V::Optional}}},
      {"--probe-terminals", &Commands::probe_terminals, {}},
      {"--probe-send", &Commands::probe_send, {}},
      {"--test-popup", &Commands::test_popup, {}},
      {"--sign-in", &Commands::sign_in, {{"--email", V::Required}, {"--password", V::Required}, {"--password-stdin"}}},
      {"--install", &Commands::install, {}},
      {"--uninstall", &Commands::uninstall, {{"--quiet"}}},
      {"--install-autostart", &Commands::install_autostart, {}},
      {"--uninstall-autostart", &Commands::uninstall_autostart, {}},
      {"--status", &Commands::status, {}},
      {"--sign-out", &Commands::sign_out, {}},
      {"--test-report", &Commands::test_report, {}},
  };
  return table;
}

const std::vector<OptionSpec>& agent_options() {
  static const std::vector<OptionSpec> options = {{"--auto-redact"}, {"--verbose"}};
  return options;
}

std::string_view program_name() {
#ifdef _WIN32
  return "Velmir.exe";
#else
  return "velmir-agent";
#endif
}

std::string version_line() { return "velmir-agent " + std::string(storage::build_version()) + "\n"; }

bool has_arg(const Args& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

std::optional<std::string> flag_value(const Args& args, std::string_view flag) {
  const auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

std::string usage_text() {
  struct Entry {
    const char* flag;
    std::vector<const char*> lines;
    bool blank_after = false;
  };
  static const Entry entries[] = {
      {"--test", {"Run the detectors against known samples. No hook, no privileges."}},
      {"--test-urls", {"Check the browser gate against realistic URLs. No hook."}},
      {"--probe",
       {"Look at the foreground app twice a second and print it, and",
        "what the catalog resolved it to, each time it changes. Use",
        "this to verify coverage on a new machine. Until ctrl-c."}},
      {"--probe-markers", {"List once the windows the badge would mark, and why."}},
      {"--probe-send",
       {"Report the send buttons found near the focused composer.",
        "Focus an AI app with a prompt typed, then run this: it says",
        "whether click-sends can be judged in that app at all."}},
      {"--test-popup",
       {"Show each notice variant in turn. Installs no keyboard hook \u2014",
        "use it to check the branding renders before running for real."}},
      {"--test-report",
       {"Send one synthetic detection to the backend and print what",
        "came back. Installs no keyboard hook."}},
      {"--probe-terminals", {"Show, per terminal, whether it is watched and why."}},
      {"--probe-focus",
       {"Look at the focused control once a second and print it and",
        "its ancestors when they change: name, class and what the",
        "catalog makes of it. Use it to find out what an app calls",
        "its assistant box before adding it. Until ctrl-c.",
        "With --tree [FILE] it also writes the window's tree, types,",
        "classes and ids only (never a name or a value), to FILE",
        "(velmir-focus-tree.txt) for support. See docs/pilot.md."}},
      {"--auto-redact",
       {"Rewrite the composer when a detector fires. Off by default:",
        "it edits your text without asking and there is no undo."}},
      {"--verbose", {"Print every buffer change, not only detections."}},
      {"--help", {"This text (also -h and /?)."}},
      {"--version", {"Print the version."}, true},
      {"--sign-in",
       {"Sign in through the browser, as on the console (magic links",
        "and authenticators work). With --email and --password it",
        "signs in directly instead, for scripts; --password-stdin",
        "reads the password from standard input instead, so that it",
        "stays out of process listings. The session is",
        "DPAPI-encrypted per user and refreshes itself."}},
      {"--sign-out", {"Forget the stored session."}},
      {"--status",
       {"Show who is signed in, where it reports, and whether it", "starts at login."}},
      {"--install-autostart", {"Start the agent when this Windows user logs in."}},
      {"--uninstall-autostart", {"Stop doing that."}},
      {"--install",
       {"Install for this Windows user: program, Start menu and",
        "desktop shortcuts, start at sign-in, Settings > Apps entry.",
        "Double-clicking a downloaded Velmir.exe does this too."}},
      {"--uninstall",
       {"Remove all of that, sign out and delete local data. Exit",
        "status 1 when something remains; --quiet shows no message",
        "box and prints what remains instead."},
       true},
  };

  std::string t =
      "velmir-agent \u2014 Velmir endpoint agent for Windows\n"
      "\n"
      "USAGE:\n"
      "  " + std::string(program_name()) + " [FLAG] [OPTIONS]\n"
      "\n"
      "FLAGS:\n";
  for (const auto& e : entries) {
    const std::string flag = e.flag;
    std::string head = "  " + flag;
    if (flag == "--probe-terminals" || flag == "--uninstall-autostart") {
      head += "  ";
    } else if (flag == "--install-autostart") {
      head += "    ";
    } else {
      head = text::pad_right(head, 18);
    }
    bool first = true;
    for (const char* line : e.lines) {
      t += first ? head : std::string(18, ' ');
      t += line;
      t += '\n';
      first = false;
    }
    if (e.blank_after) t += '\n';
  }
  t += "Exit status: 0 done, 1 the command failed, 2 the command line is wrong.\n";
  t += "It reports to the hosted service (";
  t += storage::DEFAULT_API_HOST;
  t += ") unless these override it:\n";
  t += "  VELMIR_API_BASE, VELMIR_SUPABASE_URL, VELMIR_SUPABASE_ANON_KEY\n";
  t += "Until someone signs in nothing leaves the machine, and the tray icon asks\n";
  t += "them to sign in rather than looking configured while recording nothing.\n";
  return t;
}

namespace {

const OptionSpec* find_option(const std::vector<OptionSpec>& options, std::string_view arg) {
  for (const auto& o : options) {
    if (arg == o.name) return &o;
  }
  return nullptr;
}

// Every option any command takes, for telling an unknown argument from a misplaced one.
const OptionSpec* any_option(std::string_view arg) {
  if (const auto* o = find_option(agent_options(), arg)) return o;
  for (const auto& entry : flag_table()) {
    if (const auto* o = find_option(entry.options, arg)) return o;
  }
  return nullptr;
}

const FlagEntry* find_verb(std::string_view arg) {
  for (const auto& entry : flag_table()) {
    if (arg == entry.flag) return &entry;
  }
  return nullptr;
}

int usage_error(os::Console& console, const std::string& what) {
  console.err("velmir-agent: " + what + "\nRun " + std::string(program_name()) + " --help for the flags.\n");
  return kUsageError;
}

}  // namespace

int dispatch_command_line(const Args& args, Commands& commands, os::Console& console) {
  if (!args.empty() && args.front() == "--console-titles") {
    if (!commands.console_titles) {
      console.err("velmir-agent: --console-titles is not built yet\n");
      return 1;
    }
    commands.console_titles(args.size() > 1 ? args[1] : std::string());
    return 0;
  }
  if (!args.empty() && commands.attach_console) commands.attach_console();

  // Help is what was asked for, whatever else stands beside it.
  if (std::any_of(args.begin(), args.end(), is_help)) {
    console.out(usage_text());
    return 0;
  }

  // One pass sorts every argument into the command, options and their values; anything
  // else is refused rather than ignored, so that a typo never starts the resident agent.
  const FlagEntry* verb = nullptr;
  std::vector<std::string> options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (const FlagEntry* entry = find_verb(arg)) {
      if (verb && verb != entry) {
        return usage_error(console, std::string(verb->flag) + " and " + entry->flag + " cannot be used together");
      }
      verb = entry;
      continue;
    }
    const OptionSpec* option = any_option(arg);
    if (!option) return usage_error(console, "unknown option \"" + text::escape_controls(arg) + "\"");
    options.push_back(arg);
    if (option->value == V::Required) {
      if (i + 1 == args.size()) return usage_error(console, arg + " needs a value");
      ++i;  // the value, whatever it looks like (a password may begin with "--")
    } else if (option->value == V::Optional && i + 1 < args.size() && !args[i + 1].starts_with("--")) {
      ++i;
    }
  }
  const auto& allowed = verb ? verb->options : agent_options();
  for (const auto& option : options) {
    if (find_option(allowed, option)) continue;
    if (verb) return usage_error(console, option + " does not go with " + verb->flag);
    return usage_error(console, option + " needs the command it belongs to");
  }
  if (verb && std::string_view(verb->flag) == "--sign-in") {
    // Looked up among the options, not the arguments: a value may read "--password-stdin".
    const bool email = has_arg(options, "--email");
    const bool password = has_arg(options, "--password");
    const bool from_stdin = has_arg(options, "--password-stdin");
    if (password && from_stdin) return usage_error(console, "--password and --password-stdin cannot be used together");
    // Half a direct sign-in used to fall back to the browser, where an unattended script
    // then waited for someone to sign in.
    if (email != (password || from_stdin)) {
      return usage_error(console, email ? "--email needs --password or --password-stdin"
                                        : "--password needs --email");
    }
  }

  if (verb) {
    if (verb->command == nullptr) {
      console.out(version_line());
      return 0;
    }
    const CommandFn& fn = commands.*(verb->command);
    if (!fn) {
      console.err(std::string("velmir-agent: ") + verb->flag + " is not built yet\n");
      return 1;
    }
    return fn(args, console);
  }

  if (args.empty() && commands.executable_path) {
    const auto path = commands.executable_path();
    if (path && commands.should_self_install && commands.self_install_and_launch &&
        commands.should_self_install(*path)) {
      commands.self_install_and_launch(*path);
      return 0;
    }
  }
  if (!commands.run_agent) {
    console.err("velmir-agent: the agent run loop is not built yet\n");
    return 1;
  }
  return commands.run_agent(has_arg(args, "--auto-redact"), has_arg(args, "--verbose"), console);
}

}  // namespace velmir::shell
