#include "shell/dispatch.h"

#include <algorithm>

#include "storage/defaults.h"
#include "text/unicode.h"

namespace velmir::shell {

const std::vector<FlagEntry>& flag_table() {
  static const std::vector<FlagEntry> table = {
      {"--help", "-h", nullptr},  // handled by the dispatcher itself
      {"--test", nullptr, &Commands::test},
      {"--test-urls", nullptr, &Commands::test_urls},
      {"--probe", nullptr, &Commands::probe},
      {"--probe-markers", nullptr, &Commands::probe_markers},
      {"--probe-focus", nullptr, &Commands::probe_focus},
      {"--probe-terminals", nullptr, &Commands::probe_terminals},
      {"--probe-send", nullptr, &Commands::probe_send},
      {"--test-popup", nullptr, &Commands::test_popup},
      {"--sign-in", nullptr, &Commands::sign_in},
      {"--install", nullptr, &Commands::install},
      {"--uninstall", nullptr, &Commands::uninstall},
      {"--install-autostart", nullptr, &Commands::install_autostart},
      {"--uninstall-autostart", nullptr, &Commands::uninstall_autostart},
      {"--status", nullptr, &Commands::status},
      {"--sign-out", nullptr, &Commands::sign_out},
      {"--test-report", nullptr, &Commands::test_report},
  };
  return table;
}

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
       {"Print the foreground app every second and what the catalog",
        "resolved it to. Use this to verify coverage on a new machine."}},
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
       {"Print the focused control and its ancestors once a second:",
        "name, class and what the catalog makes of it. Use it to find",
        "out what an app calls its assistant box before adding it.",
        "With --tree [FILE] it also writes the window's tree, types,",
        "classes and ids only (never a name or a value), to FILE",
        "(velmir-focus-tree.txt) for support. See docs/pilot.md."}},
      {"--auto-redact",
       {"Rewrite the composer when a detector fires. Off by default:",
        "it edits your text without asking and there is no undo."}},
      {"--verbose", {"Print every buffer change, not only detections."}},
      {"--help", {"This text."}, true},
      {"--sign-in",
       {"Sign in through the browser, as on the console (magic links",
        "and authenticators work). With --email and --password it",
        "signs in directly instead, for scripts. The session is",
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
      {"--uninstall", {"Remove all of that, sign out and delete local data."}, true},
  };

  std::string t =
      "velmir-agent \u2014 Velmir endpoint agent for Windows\n"
      "\n"
      "USAGE:\n"
      "  velmir-agent [FLAGS]\n"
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
  t += "It reports to the hosted service (";
  t += storage::DEFAULT_API_HOST;
  t += ") unless these override it:\n";
  t += "  VELMIR_API_BASE, VELMIR_SUPABASE_URL, VELMIR_SUPABASE_ANON_KEY\n";
  t += "Until someone signs in nothing leaves the machine, and the tray icon asks\n";
  t += "them to sign in rather than looking configured while recording nothing.\n";
  return t;
}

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

  for (const auto& entry : flag_table()) {
    const bool present = has_arg(args, entry.flag) || (entry.alias && has_arg(args, entry.alias));
    if (!present) continue;
    if (entry.command == nullptr) {
      console.out(usage_text());
      return 0;
    }
    const CommandFn& fn = commands.*(entry.command);
    if (!fn) {
      console.err(std::string("velmir-agent: ") + entry.flag + " is not built yet\n");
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
