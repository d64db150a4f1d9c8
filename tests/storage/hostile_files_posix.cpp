// Data files planted by someone else: a FIFO, a link to an endless device, a huge file.
// Each reader refuses at once and the agent goes on as if the file were unusable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "../support/scratch_dir.h"
#include "../support/xdg_config_home.h"
#include "reporting/spool.h"
#include "storage/config.h"
#include "storage/session.h"

namespace velmir::storage {
namespace {

TEST(HostileDataFiles, ReadersRefuseFifosDevicesAndHugeFilesAtOnce) {
  testing::ScratchDir data, keys;
  testing::XdgConfigHome xdg{keys.path()};
  const os::MapEnv env({{"VELMIR_DATA_DIR", data.path()}, {"USERNAME", "user"}});
  ASSERT_EQ(::symlink("/dev/zero", data.file("session.bin").c_str()), 0);
  ASSERT_EQ(::mkfifo(data.file("spool.dat").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(data.file("config.json").c_str(), 0600), 0);

  std::string warnings;
  EXPECT_FALSE(load_session(env, warnings));
  EXPECT_EQ(config_file_problem(env).value(), data.file("config.json") + " cannot be used: not a regular file");
  EXPECT_EQ(load_config(env).api_base, load_config(os::MapEnv({{"VELMIR_DATA_DIR", keys.path()}})).api_base);
  EXPECT_TRUE(reporting::read_spool(reporting::spool_path(data.path())).records.empty());

  // A config.json far past any real one is refused rather than parsed.
  ASSERT_EQ(::unlink(data.file("config.json").c_str()), 0);
  std::ofstream(data.file("config.json")) << "{\"api_base\":\"" << std::string(2 << 20, 'a') << "\"}";
  EXPECT_EQ(config_file_problem(env).value(),
            data.file("config.json") + " cannot be used: larger than 1048576 bytes");
}

}  // namespace
}  // namespace velmir::storage
