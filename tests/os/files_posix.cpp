#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "../support/scratch_dir.h"
#include "os/files.h"

namespace velmir::os {
namespace {

using testing::ScratchDir;

// Limits the size of files this process may write, so a write fails half-way as it
// would on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = saved_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(FilesPosix, WriteFailingHalfWayKeepsTheOldFile) {
  ScratchDir dir;
  const std::string path = dir.file("session.bin");
  ASSERT_TRUE(write_file_atomic(path, "old session"));
  {
    FileSizeLimit limit(4096);
    const auto r = write_file_atomic(path, std::string(100000, 'n'));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error "), std::string::npos);
  }
  EXPECT_EQ(read_file(path).value(), "old session");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(FilesPosix, OwnerOnlyFilesAreMode0600) {
  ScratchDir dir;
  const std::string path = dir.file("private");
  ASSERT_TRUE(write_file_atomic(path, "x", FileAccess::OwnerOnly));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace velmir::os

namespace velmir::os {
namespace {

// Hostile stand-ins for a data file: each is refused at once, without waiting on a writer
// or reading without end.
TEST(FilesPosix, CappedReadsTakeOnlyRegularFiles) {
  testing::ScratchDir dir;
  const std::string fifo = dir.file("spool.dat");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string linked = dir.file("session.bin");
  ASSERT_EQ(::symlink("/dev/zero", linked.c_str()), 0);
  for (const std::string& path : {fifo, linked, std::string("/dev/zero"), dir.path()}) {
    const auto read = read_file(path, 1 << 20);
    ASSERT_FALSE(read) << path;
    EXPECT_FALSE(read_file_part(path, 0, 16)) << path;
  }
  EXPECT_EQ(read_file(fifo, 1 << 20).error(), "not a regular file");
}

}  // namespace
}  // namespace velmir::os
