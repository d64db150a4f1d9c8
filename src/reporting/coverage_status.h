// The running agent's coverage for --status in another process: "coverage.json" in the
// data directory, rewritten whole (temp file and rename) at each change and at least once
// a minute while the agent runs. Counts and executable names only, never content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reporting/coverage.h"

namespace velmir::reporting {

// A figure that changes is written at once; the file is refreshed at least this often,
// so its age says whether the agent that writes it still runs.
inline constexpr std::uint64_t kCoverageStatusEverySeconds = 60;
// Older than this (or dated ahead of the clock), the file is from an agent that has ended.
inline constexpr std::uint64_t kCoverageStatusStaleSeconds = 150;

struct CoverageStatus {
  std::uint64_t written_at = 0;  // Unix seconds
  std::uint64_t started_at = 0;  // when the agent that wrote it started
  bool ui_automation = false;
  CoverageCounts counts;  // since that start; the report figures are not kept here
  bool operator==(const CoverageStatus&) const = default;
};

std::string coverage_status_path(const std::string& data_dir);

// The file's content: one JSON object, keys in ascending order (see what-is-recorded.md).
std::string coverage_status_json(const CoverageStatus& status);
// Nothing when the text is not such an object (a missing figure reads as 0).
std::optional<CoverageStatus> parse_coverage_status(std::string_view text);
std::optional<CoverageStatus> read_coverage_status(const std::string& path);

// Whether `now` is to be written when `last` is what the file holds: always when nothing
// was written yet, when the hooks' re-installs, UI Automation, the providers that hung or
// the kinds of surface left unwatched changed, and once kCoverageStatusEverySeconds have
// passed (or the clock went back).
bool coverage_status_due(const std::optional<CoverageStatus>& last, const CoverageStatus& now);

// Whether the file speaks for an agent that runs now: written no more than
// kCoverageStatusStaleSeconds ago and not ahead of the clock, and, when a running agent can
// be asked (`agent_answers`), one answered.
bool coverage_status_current(const CoverageStatus& status, std::uint64_t unix_now,
                             std::optional<bool> agent_answers);

// The agent's writer, driven by one thread (the composer watch's).
class CoverageStatusWriter {
 public:
  CoverageStatusWriter(std::string path, std::uint64_t started_at)
      : path_(std::move(path)), started_at_(started_at) {}
  // Writes the feed's figures when due; true when the file was written.
  bool tick(const CoverageFeed& feed, std::uint64_t unix_now);

 private:
  std::string path_;
  std::uint64_t started_at_;
  std::optional<CoverageStatus> written_;
};

}  // namespace velmir::reporting
