// What the heartbeat says of how well this computer is watched: the input hooks'
// re-installs and the seconds nobody watched, whether UI Automation is there, and what
// became of the reports. Counts only, never content.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "reporting/spool.h"

namespace velmir::reporting {

// Running totals since start.
struct CoverageCounts {
  std::uint64_t hooks_reinstalled = 0;
  std::uint64_t seconds_unwatched = 0;
  std::uint64_t reports_delivered = 0;
  std::uint64_t reports_shed = 0;     // dropped: queue full, rejected by the server, unreadable
  std::uint64_t reports_spooled = 0;  // a first delivery failed; it waits in the spool
  bool operator==(const CoverageCounts&) const = default;
};

// Shared by the run loop (hook figures, on the main thread) and the reporter (report
// figures, on its thread); plain atomics so the hooks' thread never waits on it.
struct CoverageFeed {
  std::atomic<std::uint64_t> hooks_reinstalled{0};
  std::atomic<std::uint64_t> seconds_unwatched{0};
  std::atomic<bool> ui_automation{false};
  std::atomic<std::uint64_t> reports_delivered{0};
  std::atomic<std::uint64_t> reports_shed{0};
  std::atomic<std::uint64_t> reports_spooled{0};

  CoverageCounts snapshot() const noexcept;
};

// The "coverage" object: totals since start, and over the period since the heartbeat the
// backend last took; keys in ascending byte order like the rest of the body.
class CoverageRecord {
 public:
  nlohmann::ordered_json body(const CoverageCounts& now, bool ui_automation,
                              std::optional<std::uint64_t> oldest_spooled_age_seconds) const;
  // The backend took a heartbeat carrying `now`: the next period starts there.
  void sent(const CoverageCounts& now) { last_sent_ = now; }

 private:
  CoverageCounts last_sent_{};
};

// Seconds since the oldest spooled report with a known time was judged; nothing when none
// has one. A time ahead of `unix_now` (a clock set back) counts as 0.
std::optional<std::uint64_t> oldest_spooled_age(const std::vector<SpooledJob>& spooled, std::uint64_t unix_now);

}  // namespace velmir::reporting
