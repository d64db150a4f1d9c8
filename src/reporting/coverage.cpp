#include "reporting/coverage.h"

namespace velmir::reporting {

namespace {

// A total that went down (a counter read before another was reset) counts as none.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

nlohmann::ordered_json counts_json(const CoverageCounts& c) {
  nlohmann::ordered_json j;
  j["hooks_reinstalled"] = c.hooks_reinstalled;
  j["reports_delivered"] = c.reports_delivered;
  j["reports_shed"] = c.reports_shed;
  j["reports_spooled"] = c.reports_spooled;
  j["seconds_unwatched"] = c.seconds_unwatched;
  return j;
}

}  // namespace

CoverageCounts CoverageFeed::snapshot() const noexcept {
  return CoverageCounts{hooks_reinstalled.load(), seconds_unwatched.load(), reports_delivered.load(),
                        reports_shed.load(), reports_spooled.load()};
}

nlohmann::ordered_json CoverageRecord::body(const CoverageCounts& now, bool ui_automation,
                                            std::optional<std::uint64_t> oldest_spooled_age_seconds) const {
  const CoverageCounts period{since(now.hooks_reinstalled, last_sent_.hooks_reinstalled),
                              since(now.seconds_unwatched, last_sent_.seconds_unwatched),
                              since(now.reports_delivered, last_sent_.reports_delivered),
                              since(now.reports_shed, last_sent_.reports_shed),
                              since(now.reports_spooled, last_sent_.reports_spooled)};
  nlohmann::ordered_json j;
  j["last_period"] = counts_json(period);
  j["oldest_spooled_age_seconds"] =
      oldest_spooled_age_seconds ? nlohmann::ordered_json(*oldest_spooled_age_seconds) : nlohmann::ordered_json();
  j["since_start"] = counts_json(now);
  j["ui_automation"] = ui_automation;
  return j;
}

std::optional<std::uint64_t> oldest_spooled_age(const std::vector<SpooledJob>& spooled, std::uint64_t unix_now) {
  std::optional<std::uint64_t> oldest;
  for (const auto& job : spooled) {
    if (job.occurred_at != 0 && (!oldest || job.occurred_at < *oldest)) oldest = job.occurred_at;
  }
  if (!oldest) return std::nullopt;
  return since(unix_now, *oldest);
}

}  // namespace velmir::reporting
