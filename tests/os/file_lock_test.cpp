#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../support/scratch_dir.h"
#include "os/file_lock.h"

namespace velmir::os {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;

// Two holders on one lock file exclude each other even inside one process: the reporter
// thread and a command's hand-off each open their own.
TEST(FileLock, HoldersExcludeEachOtherUntilReleased) {
  ScratchDir dir;
  auto a = FileLock::open(dir.file("spool.lock"));
  auto b = FileLock::open(dir.file("spool.lock"));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->try_lock());
  EXPECT_FALSE(b->try_lock());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(b->lock(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  a->unlock();
  EXPECT_TRUE(b->try_lock());
  EXPECT_FALSE(a->try_lock());
  // Closing a holder (as a process end does) frees the lock.
  { FileLock gone = std::move(*b); }
  EXPECT_TRUE(a->try_lock());
}

// A waiter gets the lock once the holder on another thread lets go, and never while it holds.
TEST(FileLock, WaiterGetsTheLockWhenTheHolderLetsGo) {
  ScratchDir dir;
  auto holder = FileLock::open(dir.file("x.lock"));
  auto waiter = FileLock::open(dir.file("x.lock"));
  ASSERT_TRUE(holder && waiter);
  ASSERT_TRUE(holder->try_lock());
  std::atomic<bool> released{false};
  std::thread t([&] {
    std::this_thread::sleep_for(100ms);
    released = true;
    holder->unlock();
  });
  EXPECT_TRUE(waiter->lock(10s));
  EXPECT_TRUE(released.load());
  t.join();
}

TEST(FileLock, AMissingFolderIsAnError) {
  ScratchDir dir;
  const auto lock = FileLock::open(join_path(dir.file("missing"), "x.lock"));
  ASSERT_FALSE(lock);
  EXPECT_NE(lock.error().find("os error"), std::string::npos) << lock.error();
}

}  // namespace
}  // namespace velmir::os
