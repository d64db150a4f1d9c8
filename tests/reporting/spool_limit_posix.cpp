// The 20,000-record bound. Host only: under Wine its 40,000 DPAPI calls take a minute,
// and the rule itself is portable; the Windows protection is covered by the other spool
// tests and by the whole-program runs.
#include <gtest/gtest.h>

#include "fake_backend.h"
#include "os/clock.h"
#include "os/files.h"
#include "reporting/reporter.h"
#include "reporting/spool.h"
#include "spool_fixture.h"

namespace velmir::reporting {
namespace {

using testing::SpoolFixture;

TEST_F(SpoolFixture, RewriteShedsOldestBeyondTheLimitAndKeepsOrder) {
  struct Case {
    std::size_t records;
    std::size_t kept;
    std::string err;
  };
  const Case cases[] = {
      {kSpoolLimit, kSpoolLimit, ""},
      {kSpoolLimit + 1, kSpoolLimit,
       "             \u2717 spool is full \u2014 shedding 1 oldest report(s); they will never "
       "reach the database\n"},
  };
  for (const auto& c : cases) {
    console.stderr_text.clear();
    std::vector<SpooledJob> records;
    for (std::size_t i = 0; i < c.records; ++i) {
      records.push_back(SpooledJob{std::to_string(i), "d", "submitted", false, i, 0});
    }
    EXPECT_EQ(rewrite_spool(spool, records, console), c.records - c.kept);
    EXPECT_EQ(console.stderr_text, c.err);
    const auto loaded = read_spool(spool);
    ASSERT_EQ(loaded.records.size(), c.kept);
    const std::size_t first = c.records - c.kept;
    for (std::size_t i = 0; i < c.kept; ++i) {
      ASSERT_EQ(loaded.records[i].text, std::to_string(first + i));
    }
    EXPECT_FALSE(os::exists(spool_temp_path(spool)));
  }
}

// A report appended to a full spool: the flush that cannot deliver (no session) keeps the
// newest 20,000, and the one it drops counts as shed for the heartbeat.
TEST_F(SpoolFixture, ReportsOverTheBoundCountAsShed) {
  std::vector<SpooledJob> records;
  for (std::size_t i = 0; i < kSpoolLimit; ++i) records.push_back(SpooledJob{std::to_string(i), "d", "submitted", false, i, 0});
  ASSERT_EQ(rewrite_spool(spool, records, console), 0u);
  append_to_spool(spool, SpooledJob{"newest", "d", "submitted", false, 1, 0}, console);

  testing::FakeBackend f;
  f.token_error = "not signed in";
  auto feed = std::make_shared<CoverageFeed>();
  ReporterSetup setup;
  setup.spool_path = spool;
  setup.coverage = feed;
  std::atomic<std::uint64_t> dropped{0};
  ReporterLoop loop(f.backend, std::move(setup), console, dropped);
  loop.begin(os::steady_now());

  EXPECT_EQ(feed->reports_shed.load(), 1u);
  EXPECT_EQ(feed->reports_delivered.load(), 0u);
  const auto loaded = read_spool(spool);
  ASSERT_EQ(loaded.records.size(), kSpoolLimit);
  EXPECT_EQ(loaded.records.front().text, "1");
  EXPECT_EQ(loaded.records.back().text, "newest");
}

}  // namespace
}  // namespace velmir::reporting
