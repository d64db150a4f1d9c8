// What the heartbeat says of how well this computer is watched: the input hooks'
// re-installs and the seconds nobody watched, whether UI Automation is there, and what
// became of the reports. Counts only, never content.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "judgement/detectors.h"
#include "reporting/spool.h"
#include "surfaces/catalog.h"

namespace velmir::reporting {

// How many distinct executables a hung UI Automation provider is named for, and how long a
// name may be; further hangs are counted, not named.
inline constexpr std::size_t kMaxHungProviderNames = 8;
inline constexpr std::size_t kMaxProviderNameBytes = 64;

// Running totals since start.
struct CoverageCounts {
  std::uint64_t hooks_reinstalled = 0;
  std::uint64_t seconds_unwatched = 0;
  std::uint64_t reports_delivered = 0;
  std::uint64_t reports_shed = 0;     // dropped: queue full, rejected, unreadable, over the spool's bound
  std::uint64_t reports_spooled = 0;  // a first delivery failed; it waits in the spool
  std::uint64_t providers_hung = 0;   // watch passes a UI Automation provider stalled
  // Sends of a composer the keystroke buffer was out of step with, judged on the buffer
  // alone because no reading of the composer could be had.
  std::uint64_t sends_judged_unread = 0;
  // Each named executable with its own count, in the order first seen.
  std::vector<std::pair<std::string, std::uint64_t>> hung_providers{};
  // Seconds an AI surface the agent could not watch was in front, per kind (index =
  // surfaces::Unwatched value - 1).
  std::array<std::uint64_t, surfaces::kUnwatchedKinds> unwatched_surface_seconds{};
  // Of reports_shed: reports lost because the spool could not be written (a full disk).
  // The heartbeat counts them as shed; the status file keeps them for --status.
  std::uint64_t reports_lost = 0;
  bool operator==(const CoverageCounts&) const = default;
};

// Shared by the run loop (hook figures, on the main thread), the composer watch (UI
// Automation and the surfaces in front, on its thread) and the reporter (report figures,
// on its thread). Counters are plain atomics so the hooks' thread never waits on them;
// only the providers' names take a lock, and only the composer watch and readers take it.
struct CoverageFeed {
  std::atomic<std::uint64_t> hooks_reinstalled{0};
  std::atomic<std::uint64_t> seconds_unwatched{0};
  std::atomic<bool> ui_automation{false};
  std::atomic<std::uint64_t> reports_delivered{0};
  std::atomic<std::uint64_t> reports_shed{0};
  std::atomic<std::uint64_t> reports_spooled{0};
  std::atomic<std::uint64_t> reports_lost{0};
  std::atomic<std::uint64_t> providers_hung{0};
  std::atomic<std::uint64_t> sends_judged_unread{0};
  std::array<std::atomic<std::uint64_t>, surfaces::kUnwatchedKinds> unwatched_surface_ms{};

  // A watch pass found the provider of `executable` stalled: counted, and named while
  // fewer than kMaxHungProviderNames names are kept (printable ASCII, clipped).
  void provider_hung(std::string_view executable);
  CoverageCounts snapshot() const;

 private:
  mutable std::mutex names_mutex_;
  std::vector<std::pair<std::string, std::uint64_t>> hung_providers_;
};

// The composer watch's clock of what is in front: each pass says which kind of unwatched
// surface it found (None when the front is watched or no AI surface), and the time since
// the previous pass is added to the kind the previous pass found. A gap longer than
// kMaxStep (a suspended machine, a stalled thread) counts as kMaxStep.
class FrontClock {
 public:
  static constexpr std::chrono::seconds kMaxStep{5};
  void observe(surfaces::Unwatched kind, surfaces::Instant now, CoverageFeed& feed);

 private:
  surfaces::Unwatched last_ = surfaces::Unwatched::None;
  std::optional<surfaces::Instant> last_at_;
};

// The figures of the period between two snapshots: counts that went down count as none;
// only the executables whose own count grew are named.
CoverageCounts coverage_period(const CoverageCounts& now, const CoverageCounts& then);

// The "coverage" object: totals since start, and over the period since the heartbeat the
// backend last took; keys in ascending byte order like the rest of the body.
class CoverageRecord {
 public:
  // `detectors`: the organisation's detectors as detectors_coverage gives them; left out
  // when the policy in force has none.
  nlohmann::ordered_json body(const CoverageCounts& now, bool ui_automation,
                              std::optional<std::uint64_t> oldest_spooled_age_seconds,
                              std::optional<nlohmann::ordered_json> detectors = std::nullopt) const;
  // The backend took a heartbeat carrying `now`: the next period starts there.
  void sent(const CoverageCounts& now) { last_sent_ = now; }

 private:
  CoverageCounts last_sent_{};
};

// The organisation's detectors in force: {"installed": [{"action","category","kind"}],
// "refused": [{"category","index","reason"}]}; none when the policy has no "detectors".
std::optional<nlohmann::ordered_json> detectors_coverage(const judgement::DetectorSet* set);

// Seconds since the oldest spooled report with a known time was judged; nothing when none
// has one. A time ahead of `unix_now` (a clock set back) counts as 0.
std::optional<std::uint64_t> oldest_spooled_age(const std::vector<SpooledJob>& spooled, std::uint64_t unix_now);

}  // namespace velmir::reporting
