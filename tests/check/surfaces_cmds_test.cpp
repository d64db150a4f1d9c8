/*
 * Runs the velmir-check surface subcommands (url, app, tool, extension, verdict) in process
 * through run_check, with the console captured, and checks that each writes one JSON line per
 * argument to stdout and exits with status 0. Wrong usage exits 2 and puts a usage line on stderr,
 * while --help exits 0 and puts it on stdout. The verdict tests first write a policy file into a
 * scratch directory. The extension test points LOCALAPPDATA at a scratch profile tree and puts the
 * old value back after the run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../support/scratch_dir.h"
#include "check/check.h"
#include "os/files.h"

namespace velmir::check {
namespace {

// Everything one in-process run leaves behind: its exit status and the text written to each
// stream.
struct Result {
  int status = -1;
  std::string out, err;
};

Result run(const Args& args) {
  os::CaptureConsole console;
  Io io{console, [] { return std::string(); }};
  Result r;
  r.status = run_check(args, io);
  r.out = console.stdout_text;
  r.err = console.stderr_text;
  return r;
}

TEST(SurfaceCommands, OneLinePerArgument) {
  struct Case {
    Args args;
    std::string out;
  } cases[] = {
      {{"url", "https://claude.ai/share/x?a=1#f", "how do I write a resume"},
       R"({"text":"https://claude.ai/share/x?a=1#f","ai":true,"shared_artifact":true,"host":"claude.ai","path":"/share/x","query":"?a=1"})"
       "\n"
       R"({"text":"how do I write a resume","ai":false,"shared_artifact":false,"host":null,"path":null,"query":null})"
       "\n"},
      {{"url", "\xFF.example"},
       R"({"text":")" "\xEF\xBF\xBD" R"(.example","ai":false,"shared_artifact":false,"host":")" "\xEF\xBF\xBD"
       R"(.example","path":"","query":""})" "\n"},
      {{"app", " CHROME.EXE", "claude.cmd", "wt.exe"},
       R"({"name":" CHROME.EXE","display":"Chrome","watch":"IfAITabActive","ai_cli":false,"normalized":"chrome"})"
       "\n"
       R"({"name":"claude.cmd","display":null,"watch":null,"ai_cli":true,"normalized":"claude"})"
       "\n"
       R"({"name":"wt.exe","display":"Windows Terminal","watch":"IfAIProcessRunning","ai_cli":false,"normalized":"wt"})"
       "\n"},
      {{"tool", "Comet \u00B7 search bar", "Chrome \u00B7 https://Docs.GitHub.com:443/x", ""},
       "{\"destination\":\"Comet \u00B7 search bar\",\"tool\":\"perplexity\"}\n"
       "{\"destination\":\"Chrome \u00B7 https://Docs.GitHub.com:443/x\",\"tool\":\"copilot\"}\n"
       "{\"destination\":\"\",\"tool\":\"\"}\n"},
      {{"extension", "notepad.exe"}, R"({"exe":"notepad.exe","installed":false,"extension":false})" "\n"},
  };
  // Each case gives a subcommand, then its arguments, and expects one line per argument in the
  // same order. For example, the url case yields two lines: ai true for the share link, and a null
  // host for the plain sentence. The lone 0xFF byte in the second case comes back as the Unicode
  // replacement character in both text and host.
  for (const auto& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
  }
}

TEST(SurfaceCommands, WrongUsageAndHelp) {
  // Bare, each subcommand must fail with status 2, print nothing on stdout and name its usage on
  // stderr. With --help, stdout must begin with that usage, since rfind at position 0 tests for a
  // prefix.
  for (const char* name : {"url", "app", "tool", "extension", "verdict"}) {
    const Result bare = run({name});
    EXPECT_EQ(bare.status, 2) << name;
    EXPECT_EQ(bare.out, "") << name;
    EXPECT_NE(bare.err.find(std::string("usage: velmir-check ") + name), std::string::npos) << name;
    const Result help = run({name, "--help"});
    EXPECT_EQ(help.status, 0) << name;
    EXPECT_EQ(help.out.rfind(std::string("usage: velmir-check ") + name, 0), 0u) << name;
  }
  // A --policy with no path after it is a usage error, and so is a verdict with no --policy at all
  // (the next line).
  EXPECT_EQ(run({"verdict", "--policy"}).status, 2);
  EXPECT_EQ(run({"verdict", "ChatGPT"}).status, 2);
}

class VerdictCommand : public ::testing::Test {
 protected:
  // Overwrites policy.json in the scratch directory on every call and returns its path. A failed
  // write is recorded, but the test goes on.
  std::string policy(const std::string& content) {
    const std::string path = dir.file("policy.json");
    EXPECT_TRUE(os::write_file_atomic(path, content));
    return path;
  }
  testing::ScratchDir dir;
};

TEST_F(VerdictCommand, JudgesDestinationsUnderThePolicyFile) {
  const std::string file = policy(R"({"presenceIndicatorEnabled": false, "tenantBundle": {"content": {
      "approved_assistants": ["chatgpt"], "prohibited_assistants": ["deepseek"],
      "rules": [{"type": "unapproved_app", "severity": "warn", "message": "Use ChatGPT."},
                {"type": "unapproved_app", "severity": "block", "tools": ["deepseek"]}]}}})");
  // Destinations may come before and after --policy; all are judged in the order given. ChatGPT is
  // approved, so it is allowed with a null tool. Claude falls to the first unapproved_app rule and
  // warns with its message. The deepseek URL matches the tools list of the block rule, which has
  // no message. A web search names no tool, so it is allowed.
  const Result r = run({"verdict", "ChatGPT", "--policy", file, "Claude",
                        "Chrome \u00B7 https://chat.deepseek.com/", "Edge \u00B7 web search"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            R"({"destination":"ChatGPT","verdict":"Allow","tool":null,"message":null})" "\n"
            R"({"destination":"Claude","verdict":"Warn","tool":"claude","message":"Use ChatGPT."})" "\n"
            "{\"destination\":\"Chrome \u00B7 https://chat.deepseek.com/\",\"verdict\":\"Block\","
            "\"tool\":\"deepseek\",\"message\":null}\n"
            "{\"destination\":\"Edge \u00B7 web search\",\"verdict\":\"Allow\",\"tool\":null,\"message\":null}\n");
}

TEST_F(VerdictCommand, UnreadableOrMalformedFiles) {
  // A file that cannot be read exits 2, and stderr starts with the path followed by ": " and a
  // reason.
  const Result missing = run({"verdict", "--policy", dir.file("missing.json"), "Claude"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.rfind("velmir-check verdict: cannot read policy file " + dir.file("missing.json") + ": ", 0),
            0u)
      << missing.err;

  // A number past a double's range is no JSON the agent could use either (and the library
  // reports it with another kind of exception than a syntax error).
  for (const std::string bad : {"{\"tenantBundle\":", "", "\xFF\xFE{}", "{} {}", "1e999999",
                                "{\"tenantBundle\":{\"content\":{\"rules\":[-1e400]}}}"}) {
    // Truncated input, empty input, invalid bytes, two documents and out-of-range numbers must all
    // exit 2 and be reported as not JSON.
    const Result r = run({"verdict", "--policy", policy(bad), "Claude"});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.out, "") << bad;
    EXPECT_NE(r.err.find("is not JSON: "), std::string::npos) << r.err;
  }

  // Valid JSON without a policy: everything is allowed, and the author is told why.
  const Result none = run({"verdict", "--policy", policy("[1,2]"), "Claude"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, R"({"destination":"Claude","verdict":"Allow","tool":null,"message":null})" "\n");
  EXPECT_EQ(none.err.rfind("warning: ", 0), 0u);
}

// Sets LOCALAPPDATA, or removes it for none.
void set_local_app_data(const std::optional<std::string>& value) {
#ifdef _WIN32
  // On Windows, an empty value given to _putenv_s removes the variable.
  _putenv_s("LOCALAPPDATA", value ? value->c_str() : "");
#else
  if (value) {
    setenv("LOCALAPPDATA", value->c_str(), 1);
  } else {
    unsetenv("LOCALAPPDATA");
  }
#endif
}

TEST(ExtensionCommand, ReadsTheProfilesUnderLocalAppData) {
  testing::ScratchDir dir;
  // The value is copied before the test changes it, so that it can be restored afterwards, or
  // removed if it was not set.
  const auto saved = std::getenv("LOCALAPPDATA") ? std::optional<std::string>(std::getenv("LOCALAPPDATA"))
                                                 : std::nullopt;
  std::string profile = os::join_path(dir.path(), "Microsoft\\Edge\\User Data\\Profile 1");
  // The path is written with backslashes and then converted to the platform separator, so the same
  // tree is built on POSIX.
  for (char& c : profile) {
    if (c == '\\') c = os::kPathSeparator;
  }
  ASSERT_TRUE(os::create_directories(profile));
  // Holds one extension with state 1 whose host permissions cover velmir.com. msedge.exe should
  // then report installed and extension as true. chrome.exe has no profile here and reports false
  // for both.
  ASSERT_TRUE(os::write_file_atomic(
      os::join_path(profile, "Secure Preferences"),
      R"({"extensions":{"settings":{"x":{"state":1,"manifest":{"host_permissions":["https://velmir.com/*"]}}}}})"));
  set_local_app_data(dir.path());
  const Result r = run({"extension", "msedge.exe", "chrome.exe"});
  // The variable is restored right after the run, before any expectation, so later tests never see
  // the scratch path.
  set_local_app_data(saved);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            R"({"exe":"msedge.exe","installed":true,"extension":true})" "\n"
            R"({"exe":"chrome.exe","installed":false,"extension":false})" "\n");
}

}  // namespace
}  // namespace velmir::check
