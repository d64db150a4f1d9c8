// Real processes on one spool: two that append while a third flushes again and again.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <nlohmann/json.hpp>

#include "fake_backend.h"
#include "reporting/reporter.h"
#include "spool_fixture.h"

namespace velmir::reporting {
namespace {

using testing::evaluated;
using ProcessSpoolTest = testing::SpoolFixture;

// Every report appended by either writer is delivered exactly once: no rewrite erases a
// fresh append, and no record is delivered by two flushes.
TEST_F(ProcessSpoolTest, AppendsFromTwoProcessesDuringFlushesAreDeliveredOnce) {
  constexpr int kPerWriter = 150;
  std::vector<pid_t> writers;
  for (const char* name : {"a", "b"}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      os::CaptureConsole quiet;
      for (int i = 0; i < kPerWriter; ++i) {
        append_to_spool(spool, SpooledJob{std::string(name) + std::to_string(i), "ChatGPT", "submitted", false, 1, 0},
                        quiet);
      }
      ::_exit(quiet.stderr_text.empty() ? 0 : 1);
    }
    writers.push_back(pid);
  }
  // A second flushing process: flushes must not deliver the same record twice.
  int pipe_fd[2];
  ASSERT_EQ(::pipe(pipe_fd), 0);
  const auto flush_until_empty = [&](int out_fd, bool wait_for_writers) {
    testing::FakeBackend f;
    std::map<std::string, int> seen;
    f.http.handler = [&](const os::HttpRequest& r) -> std::expected<os::HttpResponse, os::HttpError> {
      if (r.url.ends_with("/events/ingest")) {
        const std::string text = nlohmann::json::parse(r.body)["prompt_text"];
        (void)!::write(out_fd, (text + "\n").data(), text.size() + 1);
      }
      return evaluated();
    };
    os::CaptureConsole quiet;
    for (int turn = 0; turn < 400; ++turn) {
      flush_spool(f.backend, spool, quiet);
      if (!wait_for_writers && turn > 20) break;
      if (wait_for_writers) {
        bool all_done = true;
        for (const pid_t w : writers) {
          int status = 0;
          if (::waitpid(w, &status, WNOHANG) == 0) all_done = false;
        }
        if (all_done && turn > 20) break;
      }
      ::usleep(2000);
    }
    return quiet.stderr_text;
  };
  const pid_t other_flusher = ::fork();
  ASSERT_GE(other_flusher, 0);
  if (other_flusher == 0) {
    ::close(pipe_fd[0]);
    const auto errors = flush_until_empty(pipe_fd[1], false);
    ::_exit(errors.empty() ? 0 : 1);
  }
  const auto errors = flush_until_empty(pipe_fd[1], true);
  EXPECT_EQ(errors, "");
  int status = 0;
  ASSERT_EQ(::waitpid(other_flusher, &status, 0), other_flusher);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const pid_t w : writers) {
    ::waitpid(w, &status, 0);
  }
  // What is left, delivered now that nobody else is at it.
  {
    testing::FakeBackend f;
    f.http.handler = [&](const os::HttpRequest& r) -> std::expected<os::HttpResponse, os::HttpError> {
      if (r.url.ends_with("/events/ingest")) {
        const std::string text = nlohmann::json::parse(r.body)["prompt_text"];
        (void)!::write(pipe_fd[1], (text + "\n").data(), text.size() + 1);
      }
      return evaluated();
    };
    flush_spool(f.backend, spool, console);
  }
  ::close(pipe_fd[1]);
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fd[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fd[0]);
  std::map<std::string, int> count;
  for (std::size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) ++count[all.substr(at, nl - at)];
  EXPECT_EQ(count.size(), 2u * kPerWriter);
  std::vector<std::string> twice;
  for (const auto& [text, n] : count) {
    if (n != 1) twice.push_back(text);
  }
  EXPECT_TRUE(twice.empty()) << twice.size() << " delivered more than once, first " << twice.front();
  EXPECT_FALSE(os::exists(spool));
}

// A line another process has written ahead and is delivering is claimed: this process's
// flushes leave it alone while that process runs, and deliver it once the process is gone
// (a crash mid-delivery) without waiting for anyone to tidy up.
TEST_F(ProcessSpoolTest, AClaimHoldsWhileItsProcessRunsAndExpiresWithIt) {
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t claimant = ::fork();
  ASSERT_GE(claimant, 0);
  if (claimant == 0) {
    const bool written = write_ahead(spool, SpooledJob{"in flight", "ChatGPT", "submitted", false, 1, 0}).has_value();
    (void)!::write(ready[1], written ? "1" : "0", 1);
    char c = 0;
    (void)!::read(hold[0], &c, 1);  // "delivering" until the parent says so
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  append_to_spool(spool, SpooledJob{"waiting", "ChatGPT", "submitted", false, 1, 0}, console);

  testing::FakeBackend f;
  std::vector<std::string> sent;
  f.http.handler = [&](const os::HttpRequest& r) -> std::expected<os::HttpResponse, os::HttpError> {
    if (r.url.ends_with("/events/ingest")) sent.push_back(nlohmann::json::parse(r.body)["prompt_text"]);
    return evaluated();
  };
  flush_spool(f.backend, spool, console);
  EXPECT_EQ(sent, std::vector<std::string>{"waiting"});
  EXPECT_EQ(read_spool(spool).records.size(), 1u);  // still there, still claimed

  (void)!::write(hold[1], "x", 1);  // the claimant ends without settling its line
  int status = 0;
  ASSERT_EQ(::waitpid(claimant, &status, 0), claimant);
  flush_spool(f.backend, spool, console);
  EXPECT_EQ(sent, (std::vector<std::string>{"waiting", "in flight"}));
  EXPECT_FALSE(os::exists(spool));
  EXPECT_FALSE(os::exists(claims_path(spool)));  // the expired claim is gone too
  for (const int fd : {ready[0], ready[1], hold[0], hold[1]}) ::close(fd);
}

}  // namespace
}  // namespace velmir::reporting
