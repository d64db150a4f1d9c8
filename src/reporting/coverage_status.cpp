#include "reporting/coverage_status.h"

#include "os/files.h"

namespace velmir::reporting {

namespace {

constexpr std::size_t kStatusReadBytes = 16 * 1024;

std::uint64_t number(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// The kinds of surface that were in front unwatched at all.
std::array<bool, surfaces::kUnwatchedKinds> kinds_seen(const CoverageCounts& c) {
  std::array<bool, surfaces::kUnwatchedKinds> seen{};
  for (std::size_t i = 0; i < seen.size(); ++i) seen[i] = c.unwatched_surface_seconds[i] > 0;
  return seen;
}

}  // namespace

std::string coverage_status_path(const std::string& data_dir) { return os::join_path(data_dir, "coverage.json"); }

std::string coverage_status_json(const CoverageStatus& s) {
  nlohmann::ordered_json j;
  j["hooks_reinstalled"] = s.counts.hooks_reinstalled;
  j["providers_hung"] = s.counts.providers_hung;
  auto names = nlohmann::ordered_json::array();
  for (const auto& [name, n] : s.counts.hung_providers) names.push_back(nlohmann::ordered_json{{"executable", name}, {"times", n}});
  j["providers_hung_executables"] = std::move(names);
  j["reports_lost"] = s.counts.reports_lost;
  j["seconds_unwatched"] = s.counts.seconds_unwatched;
  j["sends_judged_unread"] = s.counts.sends_judged_unread;
  j["started_at"] = s.started_at;
  j["ui_automation"] = s.ui_automation;
  nlohmann::ordered_json kinds = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < surfaces::kUnwatchedKinds; ++i) {
    kinds[std::string(surfaces::unwatched_name(static_cast<surfaces::Unwatched>(i + 1)))] =
        s.counts.unwatched_surface_seconds[i];
  }
  j["unwatched_surface_seconds"] = std::move(kinds);
  j["version"] = 1;
  j["written_at"] = s.written_at;
  return j.dump(2) + "\n";
}

std::optional<CoverageStatus> parse_coverage_status(std::string_view text) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || number(j, "version") != 1 || number(j, "written_at") == 0) {
    return std::nullopt;
  }
  CoverageStatus s;
  s.written_at = number(j, "written_at");
  s.started_at = number(j, "started_at");
  const auto uia = j.find("ui_automation");
  s.ui_automation = uia != j.end() && uia->is_boolean() && uia->get<bool>();
  s.counts.hooks_reinstalled = number(j, "hooks_reinstalled");
  s.counts.seconds_unwatched = number(j, "seconds_unwatched");
  s.counts.sends_judged_unread = number(j, "sends_judged_unread");
  s.counts.providers_hung = number(j, "providers_hung");
  s.counts.reports_lost = number(j, "reports_lost");
  if (const auto names = j.find("providers_hung_executables"); names != j.end() && names->is_array()) {
    for (const auto& entry : *names) {
      if (s.counts.hung_providers.size() == kMaxHungProviderNames) break;
      if (!entry.is_object() || !entry.contains("executable") || !entry["executable"].is_string()) continue;
      s.counts.hung_providers.emplace_back(entry["executable"].get<std::string>().substr(0, kMaxProviderNameBytes),
                                           number(entry, "times"));
    }
  }
  if (const auto kinds = j.find("unwatched_surface_seconds"); kinds != j.end() && kinds->is_object()) {
    for (std::size_t i = 0; i < surfaces::kUnwatchedKinds; ++i) {
      s.counts.unwatched_surface_seconds[i] =
          number(*kinds, std::string(surfaces::unwatched_name(static_cast<surfaces::Unwatched>(i + 1))).c_str());
    }
  }
  return s;
}

std::optional<CoverageStatus> read_coverage_status(const std::string& path) {
  const auto text = os::read_file(path, kStatusReadBytes);
  if (!text) return std::nullopt;
  return parse_coverage_status(*text);
}

bool coverage_status_due(const std::optional<CoverageStatus>& last, const CoverageStatus& now) {
  if (!last) return true;
  if (now.written_at < last->written_at || now.written_at - last->written_at >= kCoverageStatusEverySeconds) {
    return true;
  }
  return last->ui_automation != now.ui_automation || last->counts.hooks_reinstalled != now.counts.hooks_reinstalled ||
         last->counts.providers_hung != now.counts.providers_hung || last->counts.reports_lost != now.counts.reports_lost ||
         kinds_seen(last->counts) != kinds_seen(now.counts);
}

bool coverage_status_current(const CoverageStatus& status, std::uint64_t unix_now, std::optional<bool> agent_answers) {
  const bool fresh = status.written_at <= unix_now && unix_now - status.written_at <= kCoverageStatusStaleSeconds;
  return fresh && agent_answers.value_or(true);
}

bool CoverageStatusWriter::tick(const CoverageFeed& feed, std::uint64_t unix_now) {
  CoverageStatus now;
  now.written_at = unix_now;
  now.started_at = started_at_;
  now.ui_automation = feed.ui_automation.load();
  now.counts = feed.snapshot();
  // The report figures belong to the heartbeat; the file keeps what the watch saw, and the
  // reports lost to a spool that could not be written, which nothing else shows locally.
  now.counts.reports_delivered = now.counts.reports_shed = now.counts.reports_spooled = 0;
  if (!coverage_status_due(written_, now)) return false;
  if (const auto dir = os::parent_path(path_); !dir.empty()) (void)os::create_directories(dir);
  // A failed write is tried again at the next tick: `written_` stays as it was.
  if (!os::write_file_atomic(path_, coverage_status_json(now), os::FileAccess::OwnerOnly)) return false;
  written_ = now;
  return true;
}

}  // namespace velmir::reporting
