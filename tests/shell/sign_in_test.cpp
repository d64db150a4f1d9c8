#include <gtest/gtest.h>

#include "../accounts/fake_auth_ports.h"
#include "../support/scratch_dir.h"
#include "os/files.h"
#include "shell/sign_in.h"
#include "storage/config.h"
#include "storage/defaults.h"
#include "storage/session.h"

#ifndef _WIN32
#include "../support/xdg_config_home.h"
#endif

namespace velmir::shell {
namespace {

using accounts::SignInOutcome;

struct SignInFixture {
  testing::ScratchDir data;
#ifndef _WIN32
  testing::ScratchDir keys;
  testing::XdgConfigHome xdg{keys.path()};
#endif
  os::MapEnv env{{{"VELMIR_DATA_DIR", data.path()},
                  {"VELMIR_SUPABASE_URL", "https://auth.test/"},
                  {"VELMIR_SUPABASE_ANON_KEY", "key1"},
                  {"USERNAME", "ada"},
                  {"USERDOMAIN", "HOST"}}};
  testing::FakeAuthPorts auth;
  int browser_runs = 0;
  SignInOutcome browser_outcome{SignInOutcome::Kind::SignedIn, "web@example.test", ""};
  os::CaptureConsole console;

  std::string stdin_text;

  int run(const Args& args) {
    return run_sign_in(
        args, env, console, auth,
        [this] {
          ++browser_runs;
          return browser_outcome;
        },
        [this] { return stdin_text; });
  }
};

TEST(SignInCommand, DirectSignInStoresConfigurationAndSession) {
  SignInFixture f;
  f.auth.answer(200, testing::token_json("a1", "r1", ",\"expires_in\":600,\"user\":{\"email\":\"ada@example.test\"}"));
  const auto generation = storage::session_generation.load();
  EXPECT_EQ(f.run({"--password", " --pw-with-dashes\t", "--sign-in", "--email", " ada@example.test "}), 0);
  EXPECT_EQ(f.console.stdout_text,
            "signed in as ada@example.test\n"
            "session stored for Windows account HOST\\ada, encrypted with DPAPI.\n"
            "it refreshes itself \u2014 you should not need to sign in again.\n");
  EXPECT_EQ(f.console.stderr_text, "");
  EXPECT_EQ(f.auth.requests.at(0).body, "{\"email\":\"ada@example.test\",\"password\":\"--pw-with-dashes\"}");
  EXPECT_EQ(f.auth.requests.at(0).url, "https://auth.test/auth/v1/token?grant_type=password");
  EXPECT_EQ(storage::session_generation.load(), generation + 1);
  std::string warnings;
  const auto stored = storage::load_session(f.env, warnings);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "a1");
  EXPECT_EQ(stored->expires_at, f.auth.clock + 600);
  EXPECT_EQ(storage::parse_config_file(os::read_file(os::join_path(f.data.path(), "config.json")).value()),
            (storage::Config{std::string(storage::DEFAULT_API_BASE), "https://auth.test/", "key1"}));
  EXPECT_EQ(f.browser_runs, 0);
}

TEST(SignInCommand, DirectSignInFailures) {
  SignInFixture refused;
  refused.auth.fail(os::status_error(400));
  EXPECT_EQ(refused.run({"--sign-in", "--email", "a@x", "--password", "no"}), 1);
  EXPECT_EQ(refused.console.stderr_text, "sign-in failed: http status: 400\n");
  EXPECT_EQ(refused.console.stdout_text, "");
  EXPECT_FALSE(os::exists(storage::session_path(refused.env)));
  EXPECT_FALSE(os::exists(os::join_path(refused.data.path(), "config.json")));

  // A data folder that cannot be created: the configuration only warns, the session fails.
  SignInFixture unstorable;
  ASSERT_TRUE(os::write_file_atomic(unstorable.data.file("file"), "x"));
  unstorable.env.vars["VELMIR_DATA_DIR"] = os::join_path(unstorable.data.file("file"), "sub");
  unstorable.auth.answer(200, testing::token_json("a1", "r1"));
  EXPECT_EQ(unstorable.run({"--sign-in", "--email", "a@x", "--password", "pw"}), 1);
  EXPECT_EQ(unstorable.console.stdout_text, "");
  const std::string& err = unstorable.console.stderr_text;
  EXPECT_TRUE(err.starts_with("warning: could not store configuration: create ")) << err;
  EXPECT_NE(err.find("\nsigned in but could not store the session: create "), std::string::npos) << err;
}

TEST(SignInCommand, WithoutBothValuesTheBrowserSignsIn) {
  struct Case {
    Args args;
    SignInOutcome outcome;
    int status;
    std::string out, err;
  };
  const std::string opening = "opening the browser to sign in\u2026\n";
  const Case cases[] = {
      {{"--sign-in"}, {SignInOutcome::Kind::SignedIn, "web@example.test", ""}, 0, opening + "signed in as web@example.test\n", ""},
      {{"--sign-in", "--email", "a@x"}, {SignInOutcome::Kind::TimedOut, "", ""}, 1, opening, "sign-in timed out; run --sign-in again\n"},
      {{"--sign-in", "--email", "a@x", "--password"}, {SignInOutcome::Kind::Failed, "", "could not generate a sign-in code"}, 1, opening,
       "could not generate a sign-in code\n"},
  };
  for (const auto& c : cases) {
    SignInFixture f;
    f.browser_outcome = c.outcome;
    EXPECT_EQ(f.run(c.args), c.status);
    EXPECT_EQ(f.console.stdout_text, c.out);
    EXPECT_EQ(f.console.stderr_text, c.err);
    EXPECT_EQ(f.browser_runs, 1);
    EXPECT_TRUE(f.auth.requests.empty());
  }
}

// The password from standard input keeps it out of process listings and command-line
// auditing: the first line counts, without its line break.
TEST(SignInCommand, PasswordFromStandardInput) {
  struct Case {
    std::string input;
    int status;
    std::string body_password;  // "" when no request is made
  };
  const Case cases[] = {
      {"s3cret\n", 0, "s3cret"},
      {"s3cret\r\nsecond line\n", 0, "s3cret"},
      {"s3cret", 0, "s3cret"},
      {"", 1, ""},
      {"\n", 1, ""},
  };
  for (const auto& c : cases) {
    SignInFixture f;
    f.stdin_text = c.input;
    f.auth.answer(200, testing::token_json("a1", "r1", ",\"user\":{\"email\":\"ada@example.test\"}"));
    EXPECT_EQ(f.run({"--sign-in", "--email", "ada@example.test", "--password-stdin"}), c.status) << c.input;
    EXPECT_EQ(f.browser_runs, 0);
    if (c.body_password.empty()) {
      EXPECT_TRUE(f.auth.requests.empty());
      EXPECT_EQ(f.console.stderr_text, "cannot sign in: no password on standard input\n");
    } else {
      ASSERT_EQ(f.auth.requests.size(), 1u);
      EXPECT_EQ(f.auth.requests[0].body,
                "{\"email\":\"ada@example.test\",\"password\":\"" + c.body_password + "\"}");
    }
  }
}

// A password or a sign-in code never goes to another computer in clear: the sign-in is
// refused before any request, naming the setting; this computer's dev server is fine.
TEST(SignInCommand, PlainHttpToAnotherComputerIsRefusedBeforeAnyRequest) {
  SignInFixture remote;
  remote.env.vars["VELMIR_SUPABASE_URL"] = "http://auth.corp.test";
  for (const Args& args : {Args{"--sign-in", "--email", "a@x", "--password", "pw"}, Args{"--sign-in"}}) {
    remote.console = {};
    EXPECT_EQ(remote.run(args), 1);
    EXPECT_EQ(remote.console.stderr_text,
              "cannot sign in: VELMIR_SUPABASE_URL is http://auth.corp.test: plain http:// is allowed only for this "
              "computer (localhost, 127.0.0.1, ::1); use https://\n");
  }
  EXPECT_TRUE(remote.auth.requests.empty());
  EXPECT_EQ(remote.browser_runs, 0);

  SignInFixture local;
  local.env.vars["VELMIR_SUPABASE_URL"] = "http://127.0.0.1:8787";
  local.env.vars["VELMIR_API_BASE"] = "http://127.0.0.1:8787/api";
  local.auth.answer(200, testing::token_json("a1", "r1"));
  EXPECT_EQ(local.run({"--sign-in", "--email", "a@x", "--password", "pw"}), 0) << local.console.stderr_text;
  EXPECT_EQ(local.auth.requests.at(0).url, "http://127.0.0.1:8787/auth/v1/token?grant_type=password");
}

}  // namespace
}  // namespace velmir::shell
