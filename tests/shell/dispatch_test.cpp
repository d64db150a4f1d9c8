/*
 * Runs dispatch_command_line against a Recorder that replaces every command with a lambda, so each
 * test sees which command ran, whether the console was attached and what the agent received,
 * without doing real work. The cases fix the command-line rules: exactly one command runs, or the
 * line is refused with status 2 and a usage hint. --help and its spellings win over everything,
 * and --version is answered by the dispatcher itself. --console-titles counts only as the first
 * argument and skips attaching, and self-install happens only with no arguments. A command that is
 * absent gives status 1. flag_value and the layout of the usage text are checked last.
 */
#include <gtest/gtest.h>

#include "shell/dispatch.h"
#include "text/unicode.h"

namespace velmir::shell {
namespace {

// Records which command ran, so precedence can be checked without running anything real.
struct Recorder {
  // Holds the flag whose command ran, "agent" or "self-install <path>"; it stays empty when
  // nothing ran.
  std::string ran;
  bool attached = false;
  std::string console_titles_param = "<none>";
  bool self_install_wanted = false;
  // This is what executable_path returns. nullopt makes a bare launch run the agent instead of
  // self-installing.
  std::optional<std::string> exe = "C:\\Users\\a\\Downloads\\Velmir.exe";
  bool agent_auto_redact = false;
  bool agent_verbose = false;

  Commands commands() {
    Commands c;
    c.attach_console = [this] { attached = true; };
    c.console_titles = [this](const std::string& p) { console_titles_param = p; };
    // Each flag_table entry with a command is a pointer to a Commands member, assigned here
    // through .* with a lambda that records the flag.
    for (const auto& e : flag_table()) {
      if (e.command == nullptr) continue;  // --version, answered by the dispatcher
      std::string flag = e.flag;
      // The flag is copied into the lambda so that each command records its own name after the
      // loop has moved on.
      c.*(e.command) = [this, flag](const Args&, os::Console&) {
        ran = flag;
        return 0;
      };
    }
    c.executable_path = [this] { return exe; };
    c.should_self_install = [this](const std::string&) { return self_install_wanted; };
    c.self_install_and_launch = [this](const std::string& p) { ran = "self-install " + p; };
    // The two booleans are kept so that tests can check that --auto-redact and --verbose reach the
    // agent.
    c.run_agent = [this](bool redact, bool verbose, os::Console&) {
      ran = "agent";
      agent_auto_redact = redact;
      agent_verbose = verbose;
      return 0;
    };
    return c;
  }
};

// Every command line either runs exactly one thing or is refused with the usage hint on
// standard error and status 2: a typo, a second command or a misplaced option never starts
// the resident agent or quietly drops what was asked.
TEST(Dispatch, CommandLinesAgainstWhatRunsAndTheExitStatus) {
  // The hint is built from program_name(), so the expected text follows whatever name the build
  // uses.
  const std::string hint = "Run " + std::string(program_name()) + " --help for the flags.\n";
  struct Case {
    Args args;
    std::string ran;  // "" when nothing ran
    int status;
    std::string err;  // the first line of standard error, "" for none
  };
  // Values are taken verbatim even when they look like flags. In the third case, "--status" is the
  // e-mail and "--sign-out" the password; in the fifth, the password is "--password-stdin". --tree
  // may come without a value. Prefixes, other letter case and =value forms are unknown options.
  const Case cases[] = {
      {{"--status"}, "--status", 0, ""},
      {{"--verbose", "--auto-redact"}, "agent", 0, ""},
      {{"--sign-in", "--email", "--status", "--password", "--sign-out"}, "--sign-in", 0, ""},  // values
      {{"--sign-in", "--email", "a@b", "--password-stdin"}, "--sign-in", 0, ""},
      {{"--sign-in", "--email", "a@b", "--password", "--password-stdin"}, "--sign-in", 0, ""},
      {{"--probe-focus", "--tree", "dump.txt"}, "--probe-focus", 0, ""},
      {{"--probe-focus", "--tree"}, "--probe-focus", 0, ""},
      {{"--uninstall", "--quiet"}, "--uninstall", 0, ""},
      {{"--status", "--status"}, "--status", 0, ""},
      {{"--statu"}, "", 2, "velmir-agent: unknown option \"--statu\""},
      {{"--STATUS"}, "", 2, "velmir-agent: unknown option \"--STATUS\""},
      {{"--status=1"}, "", 2, "velmir-agent: unknown option \"--status=1\""},
      {{"status"}, "", 2, "velmir-agent: unknown option \"status\""},
      {{"x\x1b[2J"}, "", 2, "velmir-agent: unknown option \"x\\x1b[2J\""},
      {{"x", "--console-titles"}, "", 2, "velmir-agent: unknown option \"x\""},
      {{"--sign-out", "--status"}, "", 2, "velmir-agent: --sign-out and --status cannot be used together"},
      {{"--status", "--test"}, "", 2, "velmir-agent: --status and --test cannot be used together"},
      {{"--install", "--uninstall"}, "", 2, "velmir-agent: --install and --uninstall cannot be used together"},
      {{"--status", "--verbose"}, "", 2, "velmir-agent: --verbose does not go with --status"},
      {{"--status", "--quiet"}, "", 2, "velmir-agent: --quiet does not go with --status"},
      {{"--quiet"}, "", 2, "velmir-agent: --quiet needs the command it belongs to"},
      {{"--email", "a@b.c", "--password", "x"}, "", 2, "velmir-agent: --email needs the command it belongs to"},
      {{"--sign-in", "--password"}, "", 2, "velmir-agent: --password needs a value"},
      {{"--sign-in", "--email", "a@b"}, "", 2, "velmir-agent: --email needs --password or --password-stdin"},
      {{"--sign-in", "--password", "pw"}, "", 2, "velmir-agent: --password needs --email"},
      {{"--sign-in", "--email", "a@b", "--password", "pw", "--password-stdin"}, "", 2,
       "velmir-agent: --password and --password-stdin cannot be used together"},
      {{"--probe-focus", "--tree", "--verbose"}, "", 2, "velmir-agent: --verbose does not go with --probe-focus"},
  };
  // Each case gets a fresh Recorder and console, so no command or output carries over into the
  // next case.
  for (const auto& c : cases) {
    Recorder r;
    auto commands = r.commands();
    os::CaptureConsole console;
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(dispatch_command_line(c.args, commands, console), c.status) << shown;
    EXPECT_EQ(r.ran, c.ran) << shown;
    // Every line here attaches the console, including the refused ones.
    EXPECT_TRUE(r.attached) << shown;
    if (c.err.empty()) {
      EXPECT_EQ(console.stderr_text, "") << shown;
    } else {
      // A refusal writes exactly the error line and then the hint, and nothing to standard output.
      EXPECT_EQ(console.stderr_text, c.err + "\n" + hint) << shown;
      EXPECT_EQ(console.stdout_text, "") << shown;
    }
  }
}

TEST(Dispatch, VersionPrintsTheBuildsVersionAndNothingElse) {
  Recorder r;
  auto commands = r.commands();
  os::CaptureConsole console;
  EXPECT_EQ(dispatch_command_line({"--version"}, commands, console), 0);
  // VELMIR_TEST_VERSION comes from the build. --version runs no command, and together with a
  // command it is refused with status 2.
  EXPECT_EQ(console.stdout_text, std::string("velmir-agent ") + VELMIR_TEST_VERSION + "\n");
  EXPECT_EQ(console.stderr_text, "");
  EXPECT_EQ(r.ran, "");
  os::CaptureConsole both;
  EXPECT_EQ(dispatch_command_line({"--version", "--status"}, commands, both), 2);
  EXPECT_EQ(r.ran, "");
}

TEST(Dispatch, HelpWinsOverEverythingAndPrintsOnlyTheUsage) {
  // Help wins even after an unknown option or between conflicting commands. -h and /? act like
  // --help, and the output is usage_text() alone.
  for (const Args& args : {Args{"--test", "--help"}, Args{"-h"}, Args{"--sign-in", "-h"}, Args{"/?"},
                           Args{"--bogus", "/?"}, Args{"--status", "--sign-out", "--help"}}) {
    Recorder r;
    auto commands = r.commands();
    os::CaptureConsole console;
    EXPECT_EQ(dispatch_command_line(args, commands, console), 0);
    EXPECT_EQ(r.ran, "");
    EXPECT_EQ(console.stdout_text, usage_text());
    EXPECT_EQ(console.stderr_text, "");
  }
}

TEST(Dispatch, ConsoleTitlesOnlyAsFirstArgumentAndWithoutAttaching) {
  Recorder r;
  auto commands = r.commands();
  os::CaptureConsole console;
  // The argument after --console-titles is its parameter and the rest, here --test, is ignored.
  // The call returns 0 without attaching or running any command.
  EXPECT_EQ(dispatch_command_line({"--console-titles", "1234,5678", "--test"}, commands, console), 0);
  EXPECT_EQ(r.console_titles_param, "1234,5678");
  EXPECT_FALSE(r.attached);
  EXPECT_EQ(r.ran, "");

  Recorder bare;
  auto c2 = bare.commands();
  // With no argument after it, it still runs and receives an empty string.
  EXPECT_EQ(dispatch_command_line({"--console-titles"}, c2, console), 0);
  EXPECT_EQ(bare.console_titles_param, "");
}

TEST(Dispatch, NoArgumentsSelfInstallsOnlyWhenWantedAndNeverAttaches) {
  Recorder wanted;
  wanted.self_install_wanted = true;
  auto c1 = wanted.commands();
  os::CaptureConsole console;
  // With no arguments and should_self_install true, self-install receives the executable path and
  // the console is never attached.
  EXPECT_EQ(dispatch_command_line({}, c1, console), 0);
  EXPECT_EQ(wanted.ran, "self-install C:\\Users\\a\\Downloads\\Velmir.exe");
  EXPECT_FALSE(wanted.attached);

  Recorder unknown_path;
  unknown_path.self_install_wanted = true;
  unknown_path.exe = std::nullopt;
  auto c2 = unknown_path.commands();
  // When the executable path is unknown, self-install cannot run, so the agent starts instead.
  EXPECT_EQ(dispatch_command_line({}, c2, console), 0);
  EXPECT_EQ(unknown_path.ran, "agent");

  // An argument, even a lone --verbose, means the agent runs in place.
  Recorder verbose;
  verbose.self_install_wanted = true;
  auto c3 = verbose.commands();
  EXPECT_EQ(dispatch_command_line({"--verbose", "--auto-redact"}, c3, console), 0);
  EXPECT_EQ(verbose.ran, "agent");
  EXPECT_TRUE(verbose.agent_verbose);
  EXPECT_TRUE(verbose.agent_auto_redact);
}

TEST(Dispatch, CommandNotBuiltSaysSoAndFails) {
  Commands empty;
  os::CaptureConsole console;
  // A default Commands holds empty functions. Dispatching to one exits with status 1 and a "not
  // built yet" message instead of calling it.
  EXPECT_EQ(dispatch_command_line({"--probe-send"}, empty, console), 1);
  EXPECT_EQ(console.stderr_text, "velmir-agent: --probe-send is not built yet\n");
  EXPECT_EQ(console.stdout_text, "");
}

TEST(Dispatch, FlagValueTakesTheArgumentAfterTheFirstOccurrence) {
  // flag_value uses the first occurrence and returns the next argument verbatim, even when that
  // argument is a flag. It gives nullopt when the flag is absent or is the last argument.
  EXPECT_EQ(flag_value({"--sign-in", "--email", "a@b", "--email", "c@d"}, "--email"), "a@b");
  EXPECT_EQ(flag_value({"--password", "--email"}, "--password"), "--email");
  EXPECT_EQ(flag_value({"--sign-in", "--password"}, "--password"), std::nullopt);
  EXPECT_EQ(flag_value({"--sign-in"}, "--email"), std::nullopt);
}

TEST(Usage, LayoutAndColumns) {
  const std::string u = usage_text();
  // The text must begin with the title, the USAGE line built from program_name() and the FLAGS
  // heading, in that order.
  EXPECT_EQ(u.rfind("velmir-agent \u2014 Velmir endpoint agent for Windows\n\nUSAGE:\n  " + std::string(program_name()) +
                        " [FLAG] [OPTIONS]\n\nFLAGS:\n",
                    0),
            0u);
  EXPECT_NE(u.find("\n  --test          Run the detectors against known samples. No hook, no privileges.\n"),
            std::string::npos);
  EXPECT_NE(u.find("\n  --probe-terminals  Show, per terminal, whether it is watched and why.\n"), std::string::npos);
  EXPECT_NE(u.find("\n  --install-autostart    Start the agent when this Windows user logs in.\n"), std::string::npos);
  EXPECT_NE(u.find("\n  --uninstall-autostart  Stop doing that.\n"), std::string::npos);
  EXPECT_NE(u.find("  --help          This text (also -h and /?).\n  --version       Print the version.\n\n  --sign-in"),
            std::string::npos);
  // Every command of the table has its entry; the one the agent runs on itself has none.
  for (const auto& e : flag_table()) EXPECT_NE(u.find("\n  " + std::string(e.flag) + " "), std::string::npos) << e.flag;
  EXPECT_NE(u.find("Look at the foreground app twice a second"), std::string::npos);
  EXPECT_NE(u.find("--password-stdin"), std::string::npos);
  EXPECT_NE(u.find("--quiet"), std::string::npos);
  EXPECT_NE(u.find("hook \u2014\n                  use it to check"), std::string::npos);
  EXPECT_NE(u.find("prints what remains instead.\n\nExit status: 0 done, 1 the command failed, 2 the command line is wrong.\nIt reports to the hosted service (api.velmir.app) unless these override it:\n"
                   "  VELMIR_API_BASE, VELMIR_SUPABASE_URL, VELMIR_SUPABASE_ANON_KEY\n"
                   "Until someone signs in nothing leaves the machine, and the tray icon asks\n"
                   "them to sign in rather than looking configured while recording nothing.\n"),
            std::string::npos);
  EXPECT_EQ(u.back(), '\n');
  // --console-titles is left out of the help even though dispatch accepts it, as the earlier test
  // shows.
  EXPECT_EQ(u.find("--console-titles"), std::string::npos);
  // Every description line other than the three long flags starts in column 19.
  std::size_t pos = u.find("FLAGS:\n") + 7;
  int flag_lines = 0;
  // Walks each line after "FLAGS:" up to the "Exit status" paragraph, skipping blank lines.
  while (pos < u.size()) {
    const std::size_t eol = u.find('\n', pos);
    const std::string line = u.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.empty()) continue;
    if (line.rfind("Exit status", 0) == 0) break;
    ASSERT_GE(line.size(), 19u) << line;
    if (line.rfind("  --", 0) == 0) {
      ++flag_lines;
      // These three flags are longer than the padding allows, so their padding is not checked, but
      // index 18 must still not be a space.
      if (line.find("-autostart") != std::string::npos || line.find("--probe-terminals") != std::string::npos) continue;
      EXPECT_EQ(line[17], ' ') << "padding must reach column 18: " << line;
    } else {
      // Continuation lines are 18 spaces followed by text at index 18; for "  --probe-terminals",
      // index 18 is the last letter of the flag.
      EXPECT_EQ(line.substr(0, 18), std::string(18, ' ')) << line;
    }
    EXPECT_NE(line[18], ' ') << line;
  }
  // Counts every line in the section that begins with two spaces and "--", so adding a flag to the
  // help changes this number.
  EXPECT_EQ(flag_lines, 20);
}

}  // namespace
}  // namespace velmir::shell
