// The status file the running agent writes for --status: its round trip, when it is
// rewritten, and when it no longer speaks for a running agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../support/scratch_dir.h"
#include "os/files.h"
#include "reporting/coverage_status.h"

namespace velmir::reporting {
namespace {

CoverageStatus sample() {
  CoverageStatus s;
  s.written_at = 1'765'700'000;
  s.started_at = 1'765'690'000;
  s.ui_automation = true;
  s.counts.hooks_reinstalled = 3;
  s.counts.seconds_unwatched = 41;
  s.counts.providers_hung = 5;
  s.counts.hung_providers = {{"code.exe", 4}, {"teams.exe", 1}};
  s.counts.unwatched_surface_seconds = {7, 0, 120, 2};
  s.counts.reports_lost = 2;
  return s;
}

TEST(CoverageStatus, RoundTripAndDamagedFiles) {
  const CoverageStatus s = sample();
  const std::string text = coverage_status_json(s);
  EXPECT_EQ(parse_coverage_status(text), s) << text;
  // Keys in byte order, and nothing but figures and executable names.
  const auto j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << text;

  for (const char* bad : {"", "{", "[]", R"({"version":2,"written_at":5})", R"({"version":1})",
                          R"({"version":1,"written_at":-4})"}) {
    EXPECT_EQ(parse_coverage_status(bad), std::nullopt) << bad;
  }
  // Figures of the wrong type read as none rather than failing the whole file.
  const auto odd = parse_coverage_status(
      R"({"version":1,"written_at":9,"ui_automation":"yes","hooks_reinstalled":"3",
          "providers_hung_executables":[7,{"executable":"a.exe","times":2}],"unwatched_surface_seconds":[1]})");
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->ui_automation);
  EXPECT_EQ(odd->counts.hooks_reinstalled, 0u);
  EXPECT_EQ(odd->counts.hung_providers, (std::vector<std::pair<std::string, std::uint64_t>>{{"a.exe", 2}}));
}

// Rewritten at each change of what it shows, and otherwise once a minute: the minute is
// what lets its age tell a running agent from one that has ended.
TEST(CoverageStatus, RewrittenAtEachChangeAndOnceAMinute) {
  const CoverageStatus base = sample();
  struct Case {
    const char* name;
    void (*change)(CoverageStatus&);
    bool due;
  } cases[] = {
      {"nothing changed", [](CoverageStatus& s) { s.written_at += 59; }, false},
      {"a minute passed", [](CoverageStatus& s) { s.written_at += 60; }, true},
      {"the clock went back", [](CoverageStatus& s) { s.written_at -= 1; }, true},
      {"seconds without hooks grow", [](CoverageStatus& s) { s.counts.seconds_unwatched += 30; }, false},
      {"seconds of a kind already seen grow", [](CoverageStatus& s) { s.counts.unwatched_surface_seconds[2] += 9; },
       false},
      {"hooks re-installed", [](CoverageStatus& s) { ++s.counts.hooks_reinstalled; }, true},
      {"UI Automation lost", [](CoverageStatus& s) { s.ui_automation = false; }, true},
      {"a provider hung", [](CoverageStatus& s) { ++s.counts.providers_hung; }, true},
      {"a new kind of surface unwatched", [](CoverageStatus& s) { s.counts.unwatched_surface_seconds[1] = 1; }, true},
      {"a report lost to a full disk", [](CoverageStatus& s) { ++s.counts.reports_lost; }, true},
  };
  for (const auto& c : cases) {
    CoverageStatus now = base;
    c.change(now);
    EXPECT_EQ(coverage_status_due(base, now), c.due) << c.name;
  }
  EXPECT_TRUE(coverage_status_due(std::nullopt, base));
}

TEST(CoverageStatus, AFileFromAnEndedAgentDoesNotClaimItRuns) {
  const std::uint64_t now = 1'765'700'000;
  struct Case {
    std::uint64_t age;  // seconds before now; UINT64_MAX: written ahead of the clock
    std::optional<bool> answers;
    bool current;
  } cases[] = {
      {0, std::nullopt, true},
      {kCoverageStatusStaleSeconds, std::nullopt, true},
      {kCoverageStatusStaleSeconds + 1, std::nullopt, false},  // stale: the agent ended
      {3600, true, false},                                     // an agent answers, but not this file's
      {5, false, false},                                       // fresh, but no agent answers: it just ended
      {5, true, true},
      {UINT64_MAX, std::nullopt, false},
  };
  for (const auto& c : cases) {
    CoverageStatus s = sample();
    s.written_at = c.age == UINT64_MAX ? now + 30 : now - c.age;
    EXPECT_EQ(coverage_status_current(s, now, c.answers), c.current)
        << "age " << c.age << " answers " << (c.answers ? int(*c.answers) : -1);
  }
}

// The writer on a scratch data directory: the first tick writes, a tick without a change
// inside the minute does not, a change does, and what --status reads is what was fed.
TEST(CoverageStatus, WriterTicksOnAFeed) {
  testing::ScratchDir dir;
  const std::string path = coverage_status_path(dir.path());
  CoverageFeed feed;
  feed.ui_automation = true;
  feed.hooks_reinstalled = 1;
  feed.seconds_unwatched = 3;
  feed.reports_delivered = 9;  // the heartbeat's, not the file's
  CoverageStatusWriter writer(path, 1000);
  EXPECT_TRUE(writer.tick(feed, 1010));
  feed.seconds_unwatched = 4;
  EXPECT_FALSE(writer.tick(feed, 1030));
  auto read = read_coverage_status(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->written_at, 1010u);
  EXPECT_EQ(read->started_at, 1000u);
  EXPECT_EQ(read->counts.seconds_unwatched, 3u);
  EXPECT_EQ(read->counts.reports_delivered, 0u);

  feed.hooks_reinstalled = 2;
  EXPECT_TRUE(writer.tick(feed, 1031));
  EXPECT_TRUE(writer.tick(feed, 1091));
  read = read_coverage_status(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->written_at, 1091u);
  EXPECT_EQ(read->counts.hooks_reinstalled, 2u);
  EXPECT_EQ(read->counts.seconds_unwatched, 4u);
  EXPECT_TRUE(read->ui_automation);
  // Replaced by a rename: no temporary file stays beside it.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"coverage.json"});
}

}  // namespace
}  // namespace velmir::reporting
