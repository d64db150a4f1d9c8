#include <gtest/gtest.h>

#include "../support/scratch_dir.h"
#include "os/files.h"
#include "shell/sign_out.h"
#include "storage/session.h"

#ifndef _WIN32
#include "../support/xdg_config_home.h"
#endif

namespace velmir::shell {
namespace {

TEST(SignOut, SameWordsWhetherOrNotASessionExisted) {
  testing::ScratchDir data;
#ifndef _WIN32
  testing::ScratchDir keys;
  testing::XdgConfigHome xdg(keys.path());
#endif
  const os::MapEnv env({{"VELMIR_DATA_DIR", data.path()}});
  ASSERT_TRUE(storage::save_session({"a", "r", 5, "e", ""}, env));
  for (int round = 0; round < 2; ++round) {
    os::CaptureConsole console;
    EXPECT_EQ(run_sign_out(env, console), 0);
    EXPECT_EQ(console.stdout_text, "signed out; the stored session was removed.\n");
    EXPECT_EQ(console.stderr_text, "");
    EXPECT_FALSE(os::exists(storage::session_path(env)));
  }
}

// A data directory where session.bin cannot be removed (here: it is a folder with something
// in it, which no process can unlink whatever its rights) must not be reported as signed out.
TEST(SignOut, AFileThatStaysIsAFailure) {
  testing::ScratchDir data;
  const os::MapEnv env({{"VELMIR_DATA_DIR", data.path()}});
  const std::string session = storage::session_path(env);
  ASSERT_TRUE(os::create_directories(os::join_path(session, "inner")));
  os::CaptureConsole console;
  EXPECT_EQ(run_sign_out(env, console), 1);
  EXPECT_EQ(console.stdout_text, "");
  EXPECT_TRUE(console.stderr_text.starts_with("could not sign out: remove " + session + ": ")) << console.stderr_text;
  EXPECT_TRUE(console.stderr_text.ends_with("\n"));
  EXPECT_TRUE(os::exists(session));
}

}  // namespace
}  // namespace velmir::shell
