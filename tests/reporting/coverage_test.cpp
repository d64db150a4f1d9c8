#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "../support/scratch_dir.h"
#include "fake_backend.h"
#include "judgement/detectors.h"
#include "judgement/policy.h"
#include "os/console.h"
#include "reporting/coverage.h"
#include "reporting/heartbeat.h"
#include "runtime/reporter_thread.h"

namespace velmir::reporting {
namespace {

using nlohmann::json;

// Heartbeats over a run, each with the totals then and whether the backend took it: the
// period always runs from the last one taken, so a failed heartbeat loses nothing.
TEST(Coverage, PeriodsRunFromTheLastHeartbeatTaken) {
  struct Beat {
    CoverageCounts totals;
    bool taken;
    CoverageCounts period;  // expected in this heartbeat
  };
  const Beat beats[] = {
      {{0, 0, 0, 0, 0}, true, {0, 0, 0, 0, 0}},
      {{1, 14, 5, 0, 2}, true, {1, 14, 5, 0, 2}},
      {{1, 14, 9, 1, 2}, false, {0, 0, 4, 1, 0}},
      {{3, 20, 12, 1, 4}, true, {2, 6, 7, 1, 2}},   // covers the failed one's period too
      {{3, 20, 12, 1, 4}, true, {0, 0, 0, 0, 0}},
      {{2, 20, 12, 1, 4}, true, {0, 0, 0, 0, 0}},  // a total read lower never goes negative
  };
  CoverageRecord record;
  for (std::size_t i = 0; i < std::size(beats); ++i) {
    const auto& b = beats[i];
    const json body = record.body(b.totals, true, std::nullopt);
    const auto& p = body["last_period"];
    EXPECT_EQ((CoverageCounts{p["hooks_reinstalled"], p["seconds_unwatched"], p["reports_delivered"],
                              p["reports_shed"], p["reports_spooled"]}),
              b.period)
        << "heartbeat " << i;
    EXPECT_EQ(body["since_start"]["reports_delivered"], b.totals.reports_delivered) << "heartbeat " << i;
    if (b.taken) record.sent(b.totals);
  }
}

// The organisation's detectors in force travel in the coverage object, first (keys in
// ascending order), so a refused element shows up at the backend; without any, no key.
TEST(Coverage, NamesTheDetectorsInstalledAndRefused) {
  CoverageRecord record;
  EXPECT_FALSE(record.body({}, true, std::nullopt, detectors_coverage(nullptr)).contains("detectors"));
  const auto set = judgement::compile_detectors(json::parse(R"({"detectors":[
      {"category":"project_codename","action":"block","keywords":["Nightjar"]},
      {"category":"customer_id","action":"log","pattern":"CUST-("}]})"));
  const auto body = record.body({}, true, std::nullopt, detectors_coverage(set.get()));
  EXPECT_EQ(body.begin().key(), "detectors");
  EXPECT_EQ(body["detectors"].dump(),
            R"({"installed":[{"action":"block","category":"project_codename","kind":"keywords"}],)"
            R"("refused":[{"category":"customer_id","index":1,"reason":"pattern does not compile: missing ): CUST-("}]})");
}

// The composer watch's passes on a simulated clock: each stretch between two passes counts
// for the kind the earlier pass found; watched stretches count for none, and a stretch
// longer than the cap (a machine asleep) counts as the cap.
TEST(Coverage, SecondsInFrontPerKindOfUnwatchedSurface) {
  using surfaces::Unwatched;
  using std::chrono::milliseconds;
  struct Pass {
    int at_ms;
    Unwatched kind;
  };
  const Pass passes[] = {
      {0, Unwatched::None},         {400, Unwatched::Elevated},      {800, Unwatched::Elevated},
      {1200, Unwatched::Elevated},  {1600, Unwatched::BrowserTab},   {2000, Unwatched::None},
      {2400, Unwatched::MixedTerminal}, {62400, Unwatched::EditorChat},  // 60 s asleep: 5 s
      {63400, Unwatched::EditorChat}, {64000, Unwatched::None},      {90000, Unwatched::None},
  };
  CoverageFeed feed;
  FrontClock clock;
  const surfaces::Instant t0 = surfaces::Instant{} + std::chrono::hours(3);
  for (const auto& p : passes) clock.observe(p.kind, t0 + milliseconds(p.at_ms), feed);
  // browser_tab, editor_chat, elevated, mixed_terminal
  EXPECT_EQ(feed.unwatched_surface_ms[0].load(), 400u);
  EXPECT_EQ(feed.unwatched_surface_ms[1].load(), 1600u);
  EXPECT_EQ(feed.unwatched_surface_ms[2].load(), 1200u);
  EXPECT_EQ(feed.unwatched_surface_ms[3].load(), 5000u);
  EXPECT_EQ(feed.snapshot().unwatched_surface_seconds, (std::array<std::uint64_t, 4>{0, 1, 1, 5}));

  // A clock that reads earlier (another thread's instant) adds nothing.
  clock.observe(Unwatched::Elevated, t0 + milliseconds(100000), feed);
  clock.observe(Unwatched::Elevated, t0 + milliseconds(99000), feed);
  EXPECT_EQ(feed.unwatched_surface_ms[2].load(), 1200u);
}

// Stalled providers: every stall counts; the executables are named, each with its own
// count, at most eight names and each clipped to printable ASCII; the heartbeat's period
// names only those that stalled in it.
TEST(Coverage, ProviderHangsCountedAndNamedWithinBounds) {
  CoverageFeed feed;
  feed.provider_hung("code.exe");
  feed.provider_hung("code.exe");
  feed.provider_hung(std::string("bad\x1b[31m.exe"));
  feed.provider_hung(std::string(100, 'x') + ".exe");
  for (int i = 0; i < 10; ++i) feed.provider_hung("app" + std::to_string(i) + ".exe");
  const auto c = feed.snapshot();
  EXPECT_EQ(c.providers_hung, 14u);
  ASSERT_EQ(c.hung_providers.size(), kMaxHungProviderNames);
  EXPECT_EQ(c.hung_providers[0], (std::pair<std::string, std::uint64_t>{"code.exe", 2}));
  EXPECT_EQ(c.hung_providers[1].first, "bad?[31m.exe");
  EXPECT_EQ(c.hung_providers[2].first, std::string(kMaxProviderNameBytes, 'x'));
  EXPECT_EQ(c.hung_providers[7].first, "app4.exe");  // app5 .. app9 only counted
  feed.provider_hung("app9.exe");
  EXPECT_EQ(feed.snapshot().hung_providers.size(), kMaxHungProviderNames);

  CoverageRecord record;
  record.sent(feed.snapshot());
  feed.provider_hung("code.exe");
  feed.provider_hung("app1.exe");
  feed.unwatched_surface_ms[2] += 2500;
  const json body = record.body(feed.snapshot(), false, std::nullopt);
  EXPECT_EQ(body["last_period"]["providers_hung"], 2);
  EXPECT_EQ(body["last_period"]["providers_hung_executables"], json::parse(R"(["code.exe", "app1.exe"])"));
  EXPECT_EQ(body["since_start"]["providers_hung"], 17);
  EXPECT_EQ(body["since_start"]["providers_hung_executables"].size(), kMaxHungProviderNames);
  EXPECT_EQ(body["last_period"]["unwatched_surface_seconds"]["elevated"], 2);
  EXPECT_EQ(body["since_start"]["unwatched_surface_seconds"]["elevated"], 2);
}

TEST(Coverage, OldestSpooledAge) {
  const auto job = [](std::uint64_t at) { return SpooledJob{"t", "d", "submitted", false, at, 0}; };
  EXPECT_EQ(oldest_spooled_age({}, 1000), std::nullopt);
  EXPECT_EQ(oldest_spooled_age({job(0)}, 1000), std::nullopt);  // no known time
  EXPECT_EQ(oldest_spooled_age({job(900), job(0), job(400), job(700)}, 1000), 600u);
  EXPECT_EQ(oldest_spooled_age({job(1200)}, 1000), 0u);  // clock set back
}

// The agent's own heartbeat: "coverage" in its place among the keys, with the run loop's
// figures; VELMIR_HEARTBEAT_COVERAGE=0 sends the body without it, byte for byte.
TEST(Coverage, TheAgentsHeartbeatCarriesItUnlessSwitchedOff) {
  testing::ScratchDir dir;
  testing::FakeBackend f;
  judgement::PolicyStore policy;
  os::CaptureConsole console;
  auto feed = std::make_shared<CoverageFeed>();
  feed->hooks_reinstalled = 2;
  feed->seconds_unwatched = 14;
  feed->ui_automation = true;
  feed->reports_delivered = 5;

  const auto heartbeat_body = [&](os::MapEnv env) {
    env.vars["COMPUTERNAME"] = "DESK-7";
    const auto setup = runtime::agent_reporter_setup(dir.path(), env, policy, console, feed);
    f.http.requests.clear();
    EXPECT_TRUE(setup.send_heartbeat(f.backend));
    return f.http.requests.empty() ? std::string() : f.http.requests.back().body;
  };

  const std::string with = heartbeat_body({});
  // Parsed keeping the order the body has.
  const auto body = nlohmann::ordered_json::parse(with);
  const auto in_byte_order = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys.size() > 1 && std::is_sorted(keys.begin(), keys.end());
  };
  EXPECT_TRUE(in_byte_order(body)) << with;
  EXPECT_TRUE(in_byte_order(body.at("coverage"))) << with;
  const json zero_surfaces = json::parse(R"({"browser_tab": 0, "editor_chat": 0, "elevated": 0, "mixed_terminal": 0})");
  json expected = json::parse(R"({"hooks_reinstalled": 2, "providers_hung": 0, "providers_hung_executables": [],
                                  "reports_delivered": 5, "reports_shed": 0, "reports_spooled": 0,
                                  "seconds_unwatched": 14, "sends_judged_unread": 0})");
  expected["unwatched_surface_seconds"] = zero_surfaces;
  EXPECT_EQ(json(body.at("coverage")),
            (json{{"last_period", expected}, {"oldest_spooled_age_seconds", nullptr}, {"since_start", expected},
                  {"ui_automation", true}}));
  for (const char* inner : {"last_period", "since_start"}) {
    EXPECT_TRUE(in_byte_order(body.at("coverage").at(inner))) << with;
    EXPECT_TRUE(in_byte_order(body.at("coverage").at(inner).at("unwatched_surface_seconds"))) << with;
  }

  os::MapEnv off;
  off.vars["VELMIR_HEARTBEAT_COVERAGE"] = "0";
  const auto id = body.at("installation_id").get<std::string>();
  EXPECT_EQ(heartbeat_body(off),
            "{\n  \"browser\": \"Velmir Agent (Windows)\",\n  \"device_name\": \"DESK-7\",\n"
            "  \"extension_version\": \"0.2.0\",\n  \"installation_id\": \"" + id + "\",\n"
            "  \"is_enabled\": true,\n  \"os\": \"Windows\"\n}");
  // Any other value keeps it.
  os::MapEnv on;
  on.vars["VELMIR_HEARTBEAT_COVERAGE"] = "1";
  EXPECT_TRUE(json::parse(heartbeat_body(on)).contains("coverage"));
}

}  // namespace
}  // namespace velmir::reporting
