// The 20,000-record bound. Host only: under Wine its 40,000 DPAPI calls take a minute,
// and the rule itself is portable; the Windows protection is covered by the other spool
// tests and by the whole-program runs.
#include <gtest/gtest.h>

#include "os/files.h"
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
    rewrite_spool(spool, records, console);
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

}  // namespace
}  // namespace velmir::reporting
