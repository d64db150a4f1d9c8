// The queued console: writes never wait on a sink that blocks (a pipe nobody reads), and
// what reaches the sink is every write, in order, unchanged; past the bound, a count.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "os/console_queue.h"

namespace velmir::os {
namespace {

// A console that blocks every write until opened, like a full pipe until its reader starts.
class GatedSink final : public Console {
 public:
  void out(std::string_view t) override { write("out:" + std::string(t)); }
  void err(std::string_view t) override { write("err:" + std::string(t)); }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // True once the writer waits in a write (the pipe is full).
  bool wait_blocked() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return blocked_; });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  void write(std::string line) {
    std::unique_lock lock(mu_);
    blocked_ = !open_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
    lines_.push_back(std::move(line));
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false, blocked_ = false;
  std::vector<std::string> lines_;
};

TEST(QueuedConsole, WritesReturnWhileTheSinkBlocksAndEverythingArrivesInOrder) {
  GatedSink sink;
  QueuedConsole console(sink);
  console.out("first\n");
  ASSERT_TRUE(sink.wait_blocked());
  // The writer is stuck in the sink; the caller (the hook thread) is not.
  std::vector<std::string> want = {"out:first\n"};
  for (int i = 0; i < 2000; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    if (i % 3 == 0) {
      console.err(line);
      want.push_back("err:" + line);
    } else {
      console.out(line);
      want.push_back("out:" + line);
    }
  }
  EXPECT_FALSE(console.drain(std::chrono::milliseconds(50)));
  sink.open();
  ASSERT_TRUE(console.drain(std::chrono::seconds(10)));
  EXPECT_EQ(sink.lines(), want);
  EXPECT_EQ(console.dropped(), 0u);
}

TEST(QueuedConsole, PastTheBoundWritesAreDroppedAndCountedInTheirPlace) {
  GatedSink sink;
  QueuedConsole console(sink, 20);
  console.out("0123456789\n");  // taken by the writer, which then blocks
  ASSERT_TRUE(sink.wait_blocked());
  console.out("abcdefghi\n");  // 10 bytes queued
  console.out("abcdefghi\n");  // 20: at the bound
  console.out("x\n");          // past it: dropped
  console.err("y\n");          // dropped with it
  sink.open();
  ASSERT_TRUE(console.drain(std::chrono::seconds(10)));
  console.out("after\n");  // room again once written
  ASSERT_TRUE(console.drain(std::chrono::seconds(10)));
  EXPECT_EQ(sink.lines(), (std::vector<std::string>{"out:0123456789\n", "out:abcdefghi\n", "out:abcdefghi\n",
                                                    "err:(2 lines of output dropped: nobody read them in time)\n",
                                                    "out:after\n"}));
  EXPECT_EQ(console.dropped(), 2u);
}

}  // namespace
}  // namespace velmir::os
