#include <gtest/gtest.h>

#include "../support/scratch_dir.h"
#include "os/files.h"
#include "reporting/history.h"

namespace velmir::reporting {
namespace {

constexpr std::uint64_t kDay = 24 * 3600;
constexpr std::uint64_t kNow = 1800000000;  // 2027-01-15T08:00:00Z

ReportJob send_at(std::uint64_t at, std::string text = "hello", std::string destination = "ChatGPT") {
  ReportJob job;
  job.text = std::move(text);
  job.destination = std::move(destination);
  job.capture = CaptureKind::Submitted;
  job.occurred_at = at;
  return job;
}

TEST(History, KeepsTheLast500LinesOfTheLast30Days) {
  testing::ScratchDir dir;
  const auto path = history_path(dir.path());
  // 600 sends over 25 days, one an hour: the file keeps the newest 500 only.
  constexpr std::uint64_t kHour = 3600;
  const std::uint64_t start = kNow - 25 * kDay;
  for (std::uint64_t i = 0; i < 600; ++i) {
    const std::uint64_t at = start + i * kHour;
    ASSERT_TRUE(append_history(path, send_at(at), true, at));
  }
  auto lines = last_history(path, 1000);
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_TRUE(lines.front().starts_with(*format_occurred_at(start + 100 * kHour)));
  EXPECT_TRUE(lines.back().starts_with(*format_occurred_at(start + 599 * kHour)));

  // Ten days after the last with one more send: the sends of the first five days are more
  // than 30 days old and go (the 120th hour is exactly 30 days old and stays).
  const std::uint64_t later = start + 599 * kHour + 10 * kDay + kHour;
  ASSERT_TRUE(append_history(path, send_at(later), false, later));
  lines = last_history(path, 1000);
  ASSERT_EQ(lines.size(), 481u);
  EXPECT_TRUE(lines.front().starts_with(*format_occurred_at(start + 120 * kHour)));
  EXPECT_EQ(lines.back(), *format_occurred_at(later) + "\tChatGPT\tsent\t-\twaiting");
  EXPECT_EQ(last_history(path, 10).size(), 10u);
  EXPECT_EQ(last_history(path, 10).back(), lines.back());
}

TEST(History, BoundDropsOldAndUnreadableLinesAtTheEdges) {
  const auto at = [](std::uint64_t t) { return *format_occurred_at(t) + "\tChatGPT\tsent\t-\tdelivered"; };
  const auto kept = bound_history({"garbage", at(kNow - 30 * kDay - 1), at(kNow - 30 * kDay), "2027-13-01T00:00:00Z\tx",
                                   "", at(kNow)},
                                  kNow);
  EXPECT_EQ(kept, (std::vector<std::string>{at(kNow - 30 * kDay), at(kNow)}));
}

TEST(History, NeverHoldsTheTextOfASend) {
  struct Case {
    const char* name;
    std::string text;
    std::string destination;
    CaptureKind capture;
    std::vector<Attachment> attachments;
    std::string expected;  // the line after the time
    std::vector<std::string> absent;
  };
  const std::string long_label = "Chrome \u00b7 https://chat.example/c/" + std::string(200, 'q');
  const std::vector<Case> cases = {
      {"findings", "my ssn is 123-45-6789 and card 4111 1111 1111 1111", "ChatGPT", CaptureKind::BlockedBeforeSend, {},
       "ChatGPT\tblocked\tcredit_card,ssn\tdelivered", {"123-45-6789", "4111", "my ssn"}},
      {"attachment", "see the file", "Claude", CaptureKind::OverriddenBySender,
       {{"payroll-2026.xlsx", "application/vnd.ms-excel", 4096}}, "Claude\tsent anyway\t-\tdelivered",
       {"payroll", "xlsx", "see the file", "4096"}},
      {"long label", "sk-live secret words", long_label, CaptureKind::Submitted, {},
       reporting::clip_destination(long_label) + "\tsent\t-\tdelivered", {std::string(70, 'q'), "secret"}},
      {"label with controls", "line one\nline two", "Term\tinal\n\x1b[31m", CaptureKind::ComposerSettled, {},
       "Term\\x09inal\\x0a\\x1b[31m\ttyped\t-\tdelivered", {"line one", "line two"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir dir;
    const auto path = history_path(dir.path());
    auto job = send_at(kNow - 60, c.text, c.destination);
    job.capture = c.capture;
    job.attachments = c.attachments;
    ASSERT_TRUE(append_history(path, job, true, kNow));
    const auto file = os::read_file(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, *format_occurred_at(kNow - 60) + "\t" + c.expected + "\n");
    for (const auto& secret : c.absent) EXPECT_EQ(file->find(secret), std::string::npos) << secret;
  }
}

TEST(History, AnUnknownSendTimeIsRecordedAsNowAndAMissingFileReadsEmpty) {
  testing::ScratchDir dir;
  const auto path = history_path(dir.path());
  EXPECT_TRUE(last_history(path, 10).empty());
  ASSERT_TRUE(append_history(path, send_at(0), true, kNow));
  EXPECT_EQ(last_history(path, 10),
            (std::vector<std::string>{*format_occurred_at(kNow) + "\tChatGPT\tsent\t-\tdelivered"}));
}

}  // namespace
}  // namespace velmir::reporting
