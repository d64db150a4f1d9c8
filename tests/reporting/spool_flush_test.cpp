// A flush that is cut short, a spool that cannot be rewritten, and other processes using
// the same spool while a flush runs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_backend.h"
#include "os/files.h"
#include "reporting/reporter.h"
#include "reporting/spool.h"
#include "spool_fixture.h"

namespace velmir::reporting {
namespace {

using testing::evaluated;
using testing::FakeBackend;
using Answer = std::expected<os::HttpResponse, os::HttpError>;

SpooledJob record(const std::string& text) { return SpooledJob{text, "ChatGPT", "submitted", false, 7, 0}; }

std::vector<std::string> texts_of(const std::vector<SpooledJob>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.text);
  return out;
}

// A backend that delivers everything, records what it ingested, and can hold the
// evaluation of one prompt until the test lets it go (as a process would sit in a slow
// call when it is ended).
class HeldBackend {
 public:
  HeldBackend() {
    f.http.handler = [this](const os::HttpRequest& r) -> Answer {
      const auto body = nlohmann::json::parse(r.body);
      std::unique_lock lock(mutex_);
      if (r.url.ends_with("/evaluate")) {
        if (body.value("prompt_text", "") == hold_) {
          holding_ = true;
          changed_.notify_all();
          changed_.wait(lock, [this] { return released_; });
          if (fail_held_) return std::unexpected(os::HttpError{"the process ended", 0});
        }
        return evaluated();
      }
      ingested_.push_back(body["prompt_text"]);
      return os::HttpResponse{202, ""};
    };
  }
  void hold(std::string text, bool fail) {
    hold_ = std::move(text);
    fail_held_ = fail;
  }
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return holding_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> ingested() {
    std::lock_guard lock(mutex_);
    return ingested_;
  }
  FakeBackend f;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string hold_;
  bool fail_held_ = false, holding_ = false, released_ = false;
  std::vector<std::string> ingested_;
};

class SpoolFlushTest : public testing::SpoolFixture {
 protected:
  void spool_n(int n) {
    std::vector<SpooledJob> records;
    for (int i = 1; i <= n; ++i) records.push_back(record("r" + std::to_string(i)));
    rewrite_spool(spool, records, console);
  }
  HeldBackend backend;
  os::CaptureConsole flush_console;  // the flushing thread's own
};

// A flush ended after 11 of 30 deliveries leaves 19 records behind, the one in flight
// among them, not all 30.
TEST_F(SpoolFlushTest, ProgressIsOnDiskAfterEachDelivery) {
  spool_n(30);
  backend.hold("r12", /*fail=*/true);
  std::thread flush([&] { flush_spool(backend.f.backend, spool, flush_console); });
  backend.wait_until_held();
  const auto on_disk = read_spool(spool);
  backend.release();
  flush.join();
  EXPECT_EQ(on_disk.unreadable, 0u);
  ASSERT_EQ(on_disk.records.size(), 19u);
  EXPECT_EQ(on_disk.records.front().text, "r12");
  EXPECT_EQ(on_disk.records.back().text, "r30");
  EXPECT_EQ(backend.ingested().size(), 11u);
  const auto left = read_spool(spool);
  ASSERT_EQ(left.records.size(), 19u);
  EXPECT_EQ(left.records.front().attempts, 1u);
  EXPECT_EQ(left.lines.size(), 19u);
}

// A rewrite that fails is said, and what was delivered is not delivered again.
TEST_F(SpoolFlushTest, AFailedRewriteIsReportedAndNothingIsSentTwice) {
  spool_n(3);
  backend.hold("r3", /*fail=*/true);
  backend.release();  // r3 fails at once, every time
  ASSERT_TRUE(os::create_directories(spool_temp_path(spool)));
  flush_spool(backend.f.backend, spool, flush_console);
  EXPECT_EQ(backend.ingested(), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_TRUE(flush_console.stdout_text.ends_with("\u2192 delivered 2 spooled report(s)\n"));
  EXPECT_TRUE(flush_console.stderr_text.starts_with("             \u2717 could not rewrite the spool ("))
      << flush_console.stderr_text;
  flush_console.stdout_text.clear();
  flush_spool(backend.f.backend, spool, flush_console);
  EXPECT_EQ(backend.ingested().size(), 2u);
  EXPECT_EQ(flush_console.stdout_text, "             \u00b7 1 report(s) waiting to be delivered\n");
  EXPECT_EQ(texts_of(read_spool(spool).records), (std::vector<std::string>{"r3"}));
}

// Another process appends while a flush delivers: its record survives the flush's rewrite.
// A second flush meanwhile leaves the spool to the first instead of delivering it again.
TEST_F(SpoolFlushTest, OthersAppendAndFlushWhileAFlushRuns) {
  spool_n(3);
  backend.hold("r2", /*fail=*/false);
  std::thread flush([&] { flush_spool(backend.f.backend, spool, flush_console); });
  backend.wait_until_held();

  append_to_spool(spool, record("appended meanwhile"), console);
  FakeBackend second;
  second.http.handler = [](const os::HttpRequest&) { return evaluated(); };
  flush_spool(second.backend, spool, console);
  backend.release();
  flush.join();
  EXPECT_TRUE(second.http.requests.empty());
  EXPECT_EQ(console.stdout_text,
            "             \u00b7 another Velmir process is delivering the spool; its reports are left to it\n");
  EXPECT_EQ(backend.ingested(), (std::vector<std::string>{"r1", "r2", "r3"}));
  EXPECT_EQ(texts_of(read_spool(spool).records), (std::vector<std::string>{"appended meanwhile"}));
  EXPECT_EQ(console.stderr_text, "");
}

// Lines past the size a flush reads at once wait for a later flush; none is lost.
TEST_F(SpoolFlushTest, ASpoolLargerThanOneReadIsDeliveredOverSeveralFlushes) {
  spool_n(40);
  const auto size = *os::file_size(spool);
  const auto small = static_cast<std::size_t>(size / 3);
  flush_spool(backend.f.backend, spool, flush_console, small);
  const auto first = backend.ingested().size();
  EXPECT_GT(first, 5u);
  EXPECT_LT(first, 20u);
  for (int i = 0; i < 10 && os::exists(spool); ++i) flush_spool(backend.f.backend, spool, flush_console, small);
  std::vector<std::string> all;
  for (int i = 1; i <= 40; ++i) all.push_back("r" + std::to_string(i));
  EXPECT_EQ(backend.ingested(), all);
  EXPECT_FALSE(os::exists(spool));
}

}  // namespace
}  // namespace velmir::reporting
