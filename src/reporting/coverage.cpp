/*
 * Collects coverage counters and shapes them into a report body. CoverageFeed keeps atomic totals
 * plus a mutex-guarded list of hung provider names, and snapshot() copies them out; body() pairs
 * the totals since start with their growth since the counts in last_sent_. FrontClock charges
 * elapsed time to unwatched surfaces.
 */
#include "reporting/coverage.h"

#include <algorithm>

namespace velmir::reporting {

namespace {

// A total that went down (a counter read before another was reset) counts as none.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// Keys come out in insertion order; the hung list carries names only, and each unwatched kind gets
// a key named for it.
nlohmann::ordered_json counts_json(const CoverageCounts& c) {
  nlohmann::ordered_json j;
  j["hooks_reinstalled"] = c.hooks_reinstalled;
  j["providers_hung"] = c.providers_hung;
  auto names = nlohmann::ordered_json::array();
  for (const auto& [name, n] : c.hung_providers) names.push_back(name);
  j["providers_hung_executables"] = std::move(names);
  j["reports_delivered"] = c.reports_delivered;
  j["reports_shed"] = c.reports_shed;
  j["reports_spooled"] = c.reports_spooled;
  j["seconds_unwatched"] = c.seconds_unwatched;
  j["sends_judged_unread"] = c.sends_judged_unread;
  nlohmann::ordered_json surfaces_j = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < surfaces::kUnwatchedKinds; ++i) {
    // Slot i belongs to Unwatched value i + 1, the same offset FrontClock::observe uses.
    surfaces_j[std::string(surfaces::unwatched_name(static_cast<surfaces::Unwatched>(i + 1)))] =
        c.unwatched_surface_seconds[i];
  }
  j["unwatched_surface_seconds"] = std::move(surfaces_j);
  return j;
}

// A name as the heartbeat and the status file may carry it: printable ASCII, clipped.
std::string provider_name(std::string_view executable) {
  std::string out;
  for (const char c : executable.substr(0, kMaxProviderNameBytes)) {
    // Any byte outside printable ASCII, each byte of a multibyte UTF-8 character included, becomes
    // '?'.
    out += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return out.empty() ? std::string("?") : out;
}

}  // namespace

void CoverageFeed::provider_hung(std::string_view executable) {
  ++providers_hung;
  const std::string name = provider_name(executable);
  const std::lock_guard lock(names_mutex_);
  for (auto& [known, n] : hung_providers_) {
    if (known == name) {
      ++n;
      return;
    }
  }
  // Past kMaxHungProviderNames distinct names, a new name is dropped yet still counted in
  // providers_hung.
  if (hung_providers_.size() < kMaxHungProviderNames) hung_providers_.emplace_back(name, 1);
}

CoverageCounts CoverageFeed::snapshot() const {
  // The braced list fills CoverageCounts' leading fields by position, so its order must follow the
  // struct's.
  CoverageCounts c{hooks_reinstalled.load(), seconds_unwatched.load(), reports_delivered.load(),
                   reports_shed.load(), reports_spooled.load(), providers_hung.load(), sends_judged_unread.load()};
  c.reports_lost = reports_lost.load();
  {
    const std::lock_guard lock(names_mutex_);
    c.hung_providers = hung_providers_;
  }
  for (std::size_t i = 0; i < surfaces::kUnwatchedKinds; ++i) {
    // Truncated to whole seconds: 2999 ms reads as 2.
    c.unwatched_surface_seconds[i] = unwatched_surface_ms[i].load() / 1000;
  }
  return c;
}

void FrontClock::observe(surfaces::Unwatched kind, surfaces::Instant now, CoverageFeed& feed) {
  // Time goes to the kind seen last, not the new one: A at 0 s, then B at 5 s, adds 5 s to A,
  // capped at kMaxStep. Nothing is added after None or when the clock did not advance.
  if (last_at_ && last_ != surfaces::Unwatched::None && now > *last_at_) {
    const auto step = std::min<surfaces::Instant::duration>(now - *last_at_, kMaxStep);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(step).count();
    feed.unwatched_surface_ms[static_cast<std::size_t>(last_) - 1] += static_cast<std::uint64_t>(ms);
  }
  last_ = kind;
  last_at_ = now;
}

CoverageCounts coverage_period(const CoverageCounts& now, const CoverageCounts& then) {
  // Each field is since(now, then), so a total that went down gives 0 rather than wrapping.
  CoverageCounts p{since(now.hooks_reinstalled, then.hooks_reinstalled),
                   since(now.seconds_unwatched, then.seconds_unwatched),
                   since(now.reports_delivered, then.reports_delivered),
                   since(now.reports_shed, then.reports_shed),
                   since(now.reports_spooled, then.reports_spooled),
                   since(now.providers_hung, then.providers_hung),
                   since(now.sends_judged_unread, then.sends_judged_unread)};
  p.reports_lost = since(now.reports_lost, then.reports_lost);
  // The executables whose own count grew in the period.
  for (const auto& [name, n] : now.hung_providers) {
    // A name absent before counts from zero: 5 hangs now and 3 before give 2; an unchanged count
    // is left out.
    std::uint64_t before = 0;
    for (const auto& [old, m] : then.hung_providers) {
      if (old == name) before = m;
    }
    if (n > before) p.hung_providers.emplace_back(name, n - before);
  }
  for (std::size_t i = 0; i < surfaces::kUnwatchedKinds; ++i) {
    p.unwatched_surface_seconds[i] = since(now.unwatched_surface_seconds[i], then.unwatched_surface_seconds[i]);
  }
  return p;
}

nlohmann::ordered_json CoverageRecord::body(const CoverageCounts& now, bool ui_automation,
                                            std::optional<std::uint64_t> oldest_spooled_age_seconds,
                                            std::optional<nlohmann::ordered_json> detectors) const {
  const CoverageCounts period = coverage_period(now, last_sent_);
  nlohmann::ordered_json j;
  // The detectors key appears only when given; the spool age is always present, null when absent.
  if (detectors) j["detectors"] = std::move(*detectors);
  j["last_period"] = counts_json(period);
  j["oldest_spooled_age_seconds"] =
      oldest_spooled_age_seconds ? nlohmann::ordered_json(*oldest_spooled_age_seconds) : nlohmann::ordered_json();
  j["since_start"] = counts_json(now);
  j["ui_automation"] = ui_automation;
  return j;
}

std::optional<nlohmann::ordered_json> detectors_coverage(const judgement::DetectorSet* set) {
  // Without a set, body leaves the detectors key out.
  if (set == nullptr) return std::nullopt;
  nlohmann::ordered_json installed = nlohmann::ordered_json::array(), refused = nlohmann::ordered_json::array();
  for (const auto& d : set->installed()) {
    // Any action other than Log is written as "block".
    installed.push_back({{"action", d.action == judgement::DetectorAction::Log ? "log" : "block"},
                         {"category", d.category},
                         {"kind", d.kind}});
  }
  for (const auto& r : set->refused()) {
    refused.push_back({{"category", r.category}, {"index", r.index}, {"reason", r.reason}});
  }
  nlohmann::ordered_json j;
  j["installed"] = std::move(installed);
  j["refused"] = std::move(refused);
  return j;
}

std::optional<std::uint64_t> oldest_spooled_age(const std::vector<SpooledJob>& spooled, std::uint64_t unix_now) {
  std::optional<std::uint64_t> oldest;
  for (const auto& job : spooled) {
    // Jobs with occurred_at 0 are skipped; if none remain, the age is absent.
    if (job.occurred_at != 0 && (!oldest || job.occurred_at < *oldest)) oldest = job.occurred_at;
  }
  if (!oldest) return std::nullopt;
  // Clamped at zero: oldest 1000 and now 1060 give 60.
  return since(unix_now, *oldest);
}

}  // namespace velmir::reporting
