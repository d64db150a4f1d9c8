#include "shell/status.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "../reporting/fake_backend.h"
#include "../support/scratch_dir.h"
#include "judgement/policy.h"
#include "os/files.h"
#include "reporting/coverage_status.h"
#include "reporting/history.h"
#include "reporting/spool.h"
#include "storage/config.h"
#include "storage/session.h"
#include "storage/switches.h"
#include "storage/version.h"
#include "shell/dispatch.h"
#ifndef _WIN32
#include "../support/xdg_config_home.h"
#endif

namespace velmir::shell {
namespace {

using nlohmann::json;

constexpr std::uint64_t kNow = 1'700'000'000;

// A data directory and a LOCALAPPDATA of their own, a policy answer from a fake backend.
class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.vars = {{"VELMIR_DATA_DIR", data.path()},
                {"LOCALAPPDATA", local.path()},
                {"USERNAME", "ana"},
                {"VELMIR_API_BASE", "http://127.0.0.1:9/api"},
                {"VELMIR_BLOCK_ACTION", "Redact"}};
    f.http.handler = [this](const os::HttpRequest&) -> std::expected<os::HttpResponse, os::HttpError> {
      return os::HttpResponse{200, envelope.dump()};
    };
  }

  void sign_in(std::int64_t seconds_left) {
    ASSERT_TRUE(storage::save_session({"at-1", "rt-1", kNow + seconds_left, "ana@example.test", "ana"}, env));
  }

  void browser(const std::string& folder, bool with_extension) {
    const std::string profile = os::join_path(os::join_path(local.path(), folder), "Default");
    ASSERT_TRUE(os::create_directories(profile));
    const json prefs = {{"extensions", {{"settings", {{"abcdefghijklmnopabcdefghijklmnop",
        {{"state", with_extension ? 1 : 0},
         {"manifest", {{"host_permissions", {surfaces::EXTENSION_ORIGINS[0]}}}}}}}}}}};
    std::ofstream(std::filesystem::path(os::join_path(profile, "Preferences"))) << prefs.dump();
  }

  std::string run() {
    StatusSources src;
    src.env = &env;
    src.unix_now = kNow;
    src.steady_now = os::SteadyTime{} + std::chrono::hours(1000 + ++runs);  // no cached answers
    src.starts_at_login = [this] { return run_key; };
    src.files = &surfaces::system_profile_files();
    src.client = &f.http;
    src.running_agent_hooks = running_agent;
    console = {};
    print_status(src, console);
    return console.stdout_text;
  }

  testing::ScratchDir data, local;
#ifndef _WIN32
  testing::ScratchDir keys;
  testing::XdgConfigHome key_home{keys.path()};
#endif
  os::MapEnv env;
  testing::FakeBackend f;
  json envelope = json::object();
  bool run_key = false;
  std::function<std::optional<AgentHookHealth>()> running_agent;
  int runs = 0;
  os::CaptureConsole console;
};

TEST_F(StatusTest, NotSignedIn) {
  EXPECT_EQ(run(),
            "velmir-agent \u00b7 status\n"
            "  version:         " + std::string(storage::build_version()) + "\n"
            "  windows account: ana\n"
            "  signed in as:    nobody \u2014 run `" + std::string(program_name()) + " --sign-in`\n"
            "  api:             http://127.0.0.1:9/api\n"
            "  starts at login: no\n"
            "  undelivered:     none\n"
            "  block action:    RedactOnly\n"
            "  auto-redact:     off\n"
            "\n"
            "  recent sends (kept on this computer only, never their text)\n"
            "    none\n"
            "\n"
            "  coverage (counts only, as the agent last wrote them)\n"
            "    agent:           not running (it has written no coverage on this computer)\n"
            "\n"
            "  browser coverage\n"
            "    no supported browser installed\n"
            "\n"
            "  per-app rules\n"
            "    not signed in\n");
  EXPECT_TRUE(f.http.requests.empty());
}

// The coverage section reads the running agent's file; a file that an agent no longer
// rewrites (too old, or no agent answers) is shown as that agent's last run, never as one
// that runs.
TEST_F(StatusTest, CoverageFromTheAgentsFileAndWhetherItStillRuns) {
  reporting::CoverageStatus written;
  written.started_at = kNow - 3600;
  written.ui_automation = true;
  written.counts.hooks_reinstalled = 2;
  written.counts.seconds_unwatched = 14;
  written.counts.providers_hung = 3;
  written.counts.hung_providers = {{"code.exe", 2}, {"evil\x1b[2J.exe", 1}};
  written.counts.unwatched_surface_seconds = {0, 5, 120, 0};
  const std::string figures =
      "    hooks:           re-installed 2 times, 14 s unwatched since start\n"
      "    UI Automation:   available\n"
      "    providers hung:  3 time(s) \u2014 code.exe (2), evil\\x1b[2J.exe (1)\n"
      "    not watched:     editor chat panel unreadable 5 s, elevated AI app or terminal 120 s in front since start\n";
  struct Case {
    std::uint64_t age;
    std::optional<AgentHookHealth> answer;
    bool asked;
    std::string agent_line;
  } cases[] = {
      {20, AgentHookHealth{2, 14}, true, "    agent:           running (figures written 20 s ago)\n"},
      {20, std::nullopt, false, "    agent:           running (figures written 20 s ago)\n"},
      {20, std::nullopt, true, "    agent:           not running (last ran 2023-11-14T22:13:00Z; figures from that run)\n"},
      {3600, AgentHookHealth{0, 0}, true,
       "    agent:           not running (last ran 2023-11-14T21:13:20Z; figures from that run)\n"},
  };
  for (const auto& c : cases) {
    written.written_at = kNow - c.age;
    ASSERT_TRUE(os::write_file_atomic(reporting::coverage_status_path(data.path()),
                                      reporting::coverage_status_json(written)));
    running_agent = nullptr;
    if (c.asked) running_agent = [answer = c.answer] { return answer; };
    const std::string out = run();
    const std::string want = "\n  coverage (counts only, as the agent last wrote them)\n" + c.agent_line + figures + "\n";
    EXPECT_NE(out.find(want), std::string::npos) << out;
  }
}

// The last ten lines of the running agent's history, each field shown escaped: the file is
// the user's own and may have been edited.
TEST_F(StatusTest, TheLastTenSendsFromTheHistory) {
  std::string file;
  for (int i = 0; i < 12; ++i) {
    file += "2023-11-14T22:" + std::to_string(10 + i) + ":00Z\tChatGPT\tblocked\tssn\tdelivered\n";
  }
  file += "2023-11-14T22:30:00Z\tEvil\x1b[2J\tsent\t-\twaiting\n";
  ASSERT_TRUE(os::write_file_atomic(reporting::history_path(data.path()), file));
  const std::string out = run();
  const std::string head = "  recent sends (kept on this computer only, never their text)\n";
  std::string want = head;
  for (int i = 3; i < 12; ++i) {
    want += "    2023-11-14T22:" + std::to_string(10 + i) + ":00Z  ChatGPT  blocked  ssn  delivered\n";
  }
  want += "    2023-11-14T22:30:00Z  Evil\\x1b[2J  sent  -  waiting\n\n";
  EXPECT_NE(out.find(want), std::string::npos) << out;
}

// A running agent says how its hooks fared; without one (or one that does not answer) the
// line is left out.
TEST_F(StatusTest, TheRunningAgentsHooksAreShownWhenItAnswers) {
  const std::string line = "  auto-redact:     off\n";
  for (const auto& [answer, want] : std::vector<std::pair<std::optional<AgentHookHealth>, std::string>>{
           {AgentHookHealth{2, 14}, "  hooks:           re-installed 2 times, 14 s unwatched since start\n"},
           {AgentHookHealth{1, 0}, "  hooks:           re-installed 1 time, 0 s unwatched since start\n"},
           {std::nullopt, ""}}) {
    running_agent = [answer] { return answer; };
    const std::string out = run();
    const std::size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at + line.size(), want.size() + 1), want + "\n") << out;
  }
}

TEST_F(StatusTest, SignedInWithRulesFromTheBackend) {
  sign_in(3600 + 59);
  run_key = true;
  env.vars["VELMIR_AUTO_REDACT"] = "yes";
  browser("Google/Chrome/User Data", true);
  browser("Microsoft/Edge/User Data", false);
  os::CaptureConsole quiet;
  for (int i = 0; i < 2; ++i) {
    reporting::append_to_spool(reporting::spool_path(data.path()),
                               {"p", "ChatGPT", "submitted", false, 0, 0}, quiet);
  }
  envelope = {{"tenantBundle", {{"content", {
      {"approved_assistants", {"chatgpt", "claude", "perplexity"}},
      {"prohibited_assistants", {"grok"}},
      {"rules", {{{"type", "unapproved_app"}, {"severity", "warn"}},
                 {{"type", "unapproved_app"}, {"severity", "block"}, {"tools", {"grok"}}}}}}}}}};
  EXPECT_EQ(run(),
            "velmir-agent \u00b7 status\n"
            "  version:         " + std::string(storage::build_version()) + "\n"
            "  windows account: ana\n"
            "  signed in as:    ana@example.test\n"
            "  token expires:   in 60 min (refreshed automatically)\n"
            "  api:             http://127.0.0.1:9/api\n"
            "  starts at login: yes\n"
            "  undelivered:     2 report(s) queued\n"
            "  block action:    RedactOnly\n"
            "  auto-redact:     on (tenant policy)\n"
            "\n"
            "  recent sends (kept on this computer only, never their text)\n"
            "    none\n"
            "\n"
            "  coverage (counts only, as the agent last wrote them)\n"
            "    agent:           not running (it has written no coverage on this computer)\n"
            "\n"
            "  browser coverage\n"
            "    Chrome     extension present \u2014 agent covers the address bar only\n"
            "    Edge       no extension \u2014 agent covers AI tabs too\n"
            "\n"
            "  per-app rules\n"
            "    chatgpt      allowed\n"
            "    perplexity   allowed\n"
            "    claude       allowed\n"
            "    grok         blocked\n"
            "    hermes       warn (one override)\n"
            "    cursor       warn (one override)\n");
  ASSERT_EQ(f.http.requests.size(), 1u);
  const auto& get = f.http.requests[0];
  EXPECT_EQ(get.url, "http://127.0.0.1:9/api/policy/distribution/effective");
  EXPECT_EQ(get.timeout, std::chrono::seconds(15));
  EXPECT_EQ(get.headers.at(0), (std::pair<std::string, std::string>{"Authorization", "Bearer at-1"}));
}

// The organisation's own detectors: what this process compiled from the policy it
// fetched, installed ones and refused ones with the reason, after the per-app rules.
TEST_F(StatusTest, TenantDetectorsInstalledAndRefused) {
  sign_in(3600 + 59);
  envelope = {{"tenantBundle", {{"content", {{"detectors", nlohmann::json::parse(R"([
      {"category": "project_codename", "action": "block", "keywords": ["Nightjar", "Bluebird"]},
      {"category": "customer_id", "action": "log", "pattern": "CUST-[0-9]{8}"},
      {"category": "ssn", "action": "block", "keywords": ["x"]}])")}}}}}};
  const std::string out = run();
  EXPECT_TRUE(out.ends_with("    cursor       allowed\n"
                            "\n"
                            "  organisation detectors\n"
                            "    installed: project_codename (block): 2 keywords\n"
                            "    installed: customer_id (log): pattern CUST-[0-9]{8}\n"
                            "    refused:   detectors[2] \"ssn\": \"category\" is a name the agent uses itself\n"))
      << out;
  // A policy without "detectors" adds no section.
  envelope = {{"tenantBundle", {{"content", {{"rules", nlohmann::json::array()}}}}}};
  EXPECT_EQ(run().find("organisation detectors"), std::string::npos);
}

TEST_F(StatusTest, AnUnusableConfigFileIsShownAndTheSessionStaysUnused) {
  sign_in(3600);
  ASSERT_TRUE(os::write_file_atomic(os::join_path(data.path(), "config.json"), "{\"api_base\": \"http://a"));
  const std::string out = run();
  const std::string problem = os::join_path(data.path(), "config.json") + " cannot be used: it is not JSON";
  EXPECT_NE(out.find("  api:             http://127.0.0.1:9/api\n"
                     "  config file:     " + problem + " \u2014 the stored session is not used\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("  per-app rules\n    not signed in\n")) << out;
  EXPECT_EQ(console.stderr_text, "warning: " + problem +
                                     " \u2014 the stored session is not used until it can be read or a sign-in "
                                     "rewrites it\n");
  EXPECT_TRUE(f.http.requests.empty());
}

// Values from files and the environment reach a terminal: a control sequence in them is
// shown, not obeyed.
TEST_F(StatusTest, ControlCharactersFromFilesAreShownEscaped) {
  ASSERT_TRUE(storage::save_session({"at-1", "rt-1", kNow + 600, "ana\x1b[2J@example.test", ""}, env));
  env.vars.erase("VELMIR_API_BASE");
  ASSERT_TRUE(storage::save_config({"http://a\x07/api\x1b]0;owned\x07", "http://auth.a", "k"}, env));
  env.vars["USERNAME"] = "ana\r";
  const std::string out = run();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
  EXPECT_NE(out.find("  windows account: ana\\x0d\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  signed in as:    ana\\x1b[2J@example.test\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  api:             http://a\\x07/api\\x1b]0;owned\\x07\n"), std::string::npos) << out;
}

TEST_F(StatusTest, APasswordInTheApiAddressIsNotShown) {
  env.vars["VELMIR_API_BASE"] = "https://svc:s3cret-pw@api.example.test/api";
  const std::string out = run();
  EXPECT_EQ(out.find("s3cret-pw"), std::string::npos) << out;
  EXPECT_NE(out.find("  api:             https://***@api.example.test/api\n"), std::string::npos) << out;
}

// Sends judged while no one was signed in are never kept; the running agent leaves only
// their number, and --status (another process) shows it.
TEST_F(StatusTest, SendsJudgedWhileSignedOutAreShownAsACountOnly) {
  EXPECT_EQ(run().find("not reported"), std::string::npos);
  for (const auto& [stored, shown] : std::vector<std::pair<std::string, std::string>>{
           {"0", ""}, {"3", "  not reported:    3 judged send(s) while no one was signed in (counted only; nothing was kept)\n"},
           {"x\x1b", ""}}) {
    ASSERT_TRUE(os::write_file_atomic(os::join_path(data.path(), "unreported.txt"), stored));
    const std::string out = run();
    if (shown.empty()) {
      EXPECT_EQ(out.find("not reported"), std::string::npos) << stored;
    } else {
      EXPECT_NE(out.find("  undelivered:     none\n" + shown + "  block action:"), std::string::npos) << out;
    }
  }
}

TEST_F(StatusTest, TokenNearOrPastExpiryShowsNoRulesAndRefreshesNothing) {
  struct Case {
    std::int64_t seconds_left;
    const char* minutes;
  };
  for (const Case c : {Case{90, "1"}, Case{119, "1"}, Case{-500, "0"}}) {
    sign_in(c.seconds_left);
    const auto out = run();
    EXPECT_NE(out.find(std::string("  token expires:   in ") + c.minutes + " min"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("  per-app rules\n"
                              "    the access token is due for refresh; the running agent does that,\n"
                              "    so rules are shown once it has (run --status again in a minute)\n"))
        << out;
  }
  EXPECT_TRUE(f.http.requests.empty());
  sign_in(120);  // enough left: the rules are fetched
  run();
  EXPECT_EQ(f.http.requests.size(), 1u);
}

// Without the backend's answer the rules are unknown: the report says so and why, never
// "allowed" for destinations the organisation may block.
TEST_F(StatusTest, AFailedFetchSaysThePolicyIsUnknownAndWhy) {
  sign_in(3600);
  struct Case {
    const char* name;
    std::expected<os::HttpResponse, os::HttpError> answer;
    std::string why;
  };
  const Case cases[] = {
      {"backend down", std::unexpected(os::transport_error(os::Transport::CannotConnect)),
       "could not connect to the server (it is down, or a firewall blocks it)"},
      {"server error", std::unexpected(os::status_error(503)), "http status: 503"},
      {"not JSON", os::HttpResponse{200, "<html>proxy login</html>"}, "the answer is not JSON"},
  };
  for (const auto& c : cases) {
    f.http.handler = [&c](const os::HttpRequest&) { return c.answer; };
    const auto out = run();
    EXPECT_TRUE(out.ends_with("  per-app rules\n    unknown \u2014 the tenant policy could not be fetched: " + c.why +
                              "\n"))
        << c.name << "\n" << out;
    EXPECT_EQ(out.find("allowed"), std::string::npos) << c.name;
    EXPECT_EQ(console.stderr_text, "") << c.name;
  }
}

// The history file is bounded when the agent writes a line; read days later it still holds
// lines past the 30 days, which the report leaves out.
TEST_F(StatusTest, HistoryLinesOlderThanThirtyDaysAreNotShown) {
  const std::string old_line = "2023-10-01T10:00:00Z\tChatGPT\tblocked\tssn\tdelivered\n";  // 44 days before kNow
  const std::string recent = "2023-11-14T10:00:00Z\tClaude\ttyped\tapi_key\tdelivered\n";
  ASSERT_TRUE(os::write_file_atomic(reporting::history_path(data.path()), old_line + recent));
  const std::string out = run();
  EXPECT_NE(out.find("    2023-11-14T10:00:00Z  Claude  typed  api_key  delivered\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("2023-10-01"), std::string::npos) << out;
}

// An endpoint that would carry prompts in clear to another computer is named with its
// setting; loopback addresses are fine.
TEST_F(StatusTest, APlainHttpEndpointOfAnotherComputerIsShownRefused) {
  env.vars["VELMIR_API_BASE"] = "http://reports.example.test/api";
  const std::string out = run();
  EXPECT_NE(out.find("  refused:         VELMIR_API_BASE is http://reports.example.test/api: plain http:// is "
                     "allowed only for this computer (localhost, 127.0.0.1, ::1); use https://\n"),
            std::string::npos)
      << out;
  env.vars["VELMIR_API_BASE"] = "http://127.0.0.1:9/api";
  EXPECT_EQ(run().find("refused:"), std::string::npos);
}

}  // namespace
}  // namespace velmir::shell

namespace velmir::shell {
namespace {

// A spooled report that can never be sent as it is stays queued; the status says so and why.
// One over the length bound is not among them: it is sent cut.
TEST_F(StatusTest, SpooledReportsThatCanNeverBeSentAreNamed) {
  os::CaptureConsole quiet;
  const std::string spool = reporting::spool_path(data.path());
  reporting::append_to_spool(spool, {"fine", "ChatGPT", "submitted", false, 0, 0}, quiet);
  for (int i = 0; i < 2; ++i) {
    reporting::append_to_spool(spool, {std::string(reporting::kMaxPromptChars + 1, 'x'), "ChatGPT", "submitted", false, 0, 0},
                               quiet);
  }
  reporting::append_to_spool(spool, {"no destination", "", "submitted", false, 0, 0}, quiet);
  const std::string out = run();
  EXPECT_NE(out.find("  undelivered:     4 report(s) queued\n"
                     "                   1 of them will not be sent: ai_destination is required\n"
                     "  block action:"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace velmir::shell
