// The employee's own record of judged sends: one line per send in "history.txt" in the
// data directory (when, where, what the agent did, which kinds of finding, delivered or
// waiting), the last 500 lines of the last 30 days. Never the prompt, a file name or any
// other text of the send: only the category names the detectors found.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "reporting/records.h"

namespace velmir::reporting {

inline constexpr std::size_t kHistoryMaxLines = 500;
inline constexpr std::uint64_t kHistoryMaxAgeSeconds = 30ull * 24 * 3600;

std::string history_path(const std::string& data_dir);

// "2026-12-14T12:00:00Z<TAB>ChatGPT<TAB>blocked<TAB>ssn,api_key<TAB>delivered": the
// label clipped and without controls, "-" for no findings. `unix_now` stands in for an
// unknown send time.
std::string history_line(const ReportJob& job, bool delivered, std::uint64_t unix_now);

// The lines to keep: readable ones no older than 30 days before `unix_now`, the last 500.
std::vector<std::string> bound_history(std::vector<std::string> lines, std::uint64_t unix_now);

// Adds the send's line to the file and rewrites it bounded, in one atomic replace. Errors
// carry the file's path.
[[nodiscard]] std::expected<void, std::string> append_history(const std::string& path, const ReportJob& job,
                                                              bool delivered, std::uint64_t unix_now);

// The last `n` lines, oldest first; none when the file is missing or unreadable.
std::vector<std::string> last_history(const std::string& path, std::size_t n);

}  // namespace velmir::reporting
