/*
 * Checks the POSIX protect backend with the configuration home pointed at a scratch folder. The
 * first protect creates a 32-byte key with mode 0600 in a velmir folder closed to group and
 * others, and later calls reuse it. A blob made under another key fails to decrypt, and a damaged
 * key makes both calls fail while the file stays as written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../support/scratch_dir.h"
#include "../support/xdg_config_home.h"
#include "os/files.h"
#include "os/protect.h"

namespace velmir::os {
namespace {

using testing::ScratchDir;

TEST(ProtectPosix, KeyIsPrivateAndOutsideTheDataDirectory) {
  ScratchDir config;
  testing::XdgConfigHome xdg(config.path());
  const auto blob = protect("secret");
  ASSERT_TRUE(blob) << blob.error();

  const std::string key = data_key_path().value();
  EXPECT_EQ(key, join_path(join_path(config.path(), "velmir"), "data.key"));
  struct stat st {};
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(stat(parent_path(key).c_str(), &st), 0);
  // 0077 selects the group and other permission bits of the key's folder, and all of them must be
  // clear.
  EXPECT_EQ(st.st_mode & 0077, 0u);

  // The key is created once and then reused.
  const std::string first_key = read_file(key).value();
  EXPECT_EQ(unprotect(*blob).value(), "secret");
  EXPECT_EQ(read_file(key).value(), first_key);
}

TEST(ProtectPosix, BlobFromAnotherKeyDoesNotDecrypt) {
  ScratchDir a, b;
  testing::XdgConfigHome xdg(a.path());
  const auto blob = protect("secret").value();
  // A different configuration home gives a different key path, so the next unprotect reads or
  // creates another key.
  xdg.set(b.path());  // another user: another key
  const auto r = unprotect(blob);
  ASSERT_FALSE(r);
  // rfind with position 0 only matches at the start, so this checks the error's prefix.
  EXPECT_EQ(r.error().rfind("decrypt failed: ", 0), 0u) << r.error();
}

TEST(ProtectPosix, DamagedKeyIsReportedNotReplaced) {
  ScratchDir config;
  testing::XdgConfigHome xdg(config.path());
  const auto blob = protect("secret").value();
  const std::string key = data_key_path().value();
  // A five-byte key is shorter than the 32 bytes the key file otherwise holds.
  ASSERT_TRUE(write_file_atomic(key, "short", FileAccess::OwnerOnly));
  EXPECT_FALSE(unprotect(blob));
  EXPECT_FALSE(protect("x"));
  EXPECT_EQ(read_file(key).value(), "short");
}

}  // namespace
}  // namespace velmir::os
