#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "../support/scratch_dir.h"
#include "os/file_lock.h"

namespace velmir::os {
namespace {

using namespace std::chrono_literals;

// Another process sees the lock, and the system frees it when that process ends without
// letting go.
TEST(FileLock, HeldAcrossProcessesAndFreedWhenTheHolderEnds) {
  testing::ScratchDir dir;
  const std::string path = dir.file("spool.lock");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = FileLock::open(path);
    const bool ok = lock && lock->try_lock();
    (void)!::write(ready[1], ok ? "y" : "n", 1);
    ::usleep(300000);
    ::_exit(0);  // ends holding it
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  auto mine = FileLock::open(path);
  ASSERT_TRUE(mine);
  EXPECT_FALSE(mine->try_lock());
  EXPECT_TRUE(mine->lock(10s));
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace velmir::os
