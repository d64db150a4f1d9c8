#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "../support/scratch_dir.h"
#include "fake_backend.h"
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
  EXPECT_EQ(json(body.at("coverage")),
            json::parse(R"({"last_period": {"hooks_reinstalled": 2, "reports_delivered": 5, "reports_shed": 0,
                                            "reports_spooled": 0, "seconds_unwatched": 14},
                            "oldest_spooled_age_seconds": null,
                            "since_start": {"hooks_reinstalled": 2, "reports_delivered": 5, "reports_shed": 0,
                                            "reports_spooled": 0, "seconds_unwatched": 14},
                            "ui_automation": true})"));
  for (const char* inner : {"last_period", "since_start"}) EXPECT_TRUE(in_byte_order(body.at("coverage").at(inner))) << with;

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
