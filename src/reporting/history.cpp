#include "reporting/history.h"

#include <optional>

#include "judgement/detect.h"
#include "judgement/detectors.h"
#include "os/files.h"
#include "text/unicode.h"

namespace velmir::reporting {

namespace {

// Room for 500 lines of clipped labels, and a margin: a larger file is not ours to read.
constexpr std::size_t kHistoryReadBytes = 1 << 20;

std::string_view action_word(CaptureKind kind) {
  switch (kind) {
    case CaptureKind::BlockedBeforeSend: return "blocked";
    case CaptureKind::OverriddenBySender: return "sent anyway";
    case CaptureKind::Submitted: return "sent";
    case CaptureKind::ComposerSettled: return "typed";
  }
  return "sent";
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The Unix time at the start of a line, or nothing when it does not start with one.
std::optional<std::uint64_t> line_time(std::string_view line) {
  // YYYY-MM-DDTHH:MM:SSZ then a tab
  if (line.size() < 21 || line[4] != '-' || line[7] != '-' || line[10] != 'T' || line[13] != ':' ||
      line[16] != ':' || line[19] != 'Z' || line[20] != '\t') {
    return std::nullopt;
  }
  const auto num = [&](std::size_t at, std::size_t len) -> std::optional<unsigned> {
    unsigned v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (line[i] < '0' || line[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(line[i] - '0');
    }
    return v;
  };
  const auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 ||
      *s > 60) {
    return std::nullopt;
  }
  const std::int64_t days = days_from_civil(*y, *mo, *d);
  if (days < 0) return std::nullopt;
  return static_cast<std::uint64_t>(days) * 86400 + *h * 3600 + *mi * 60 + *s;
}

// A label as one field: controls shown escaped, so no tab or line break survives.
std::string field(std::string_view label) {
  std::string out = text::escape_controls(clip_destination(label));
  return out.empty() ? "-" : out;
}

std::vector<std::string> split_lines(std::string_view data) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < data.size()) {
    const auto end = data.find('\n', start);
    const auto line = data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string history_path(const std::string& data_dir) { return os::join_path(data_dir, "history.txt"); }

std::string history_line(const ReportJob& job, bool delivered, std::uint64_t unix_now) {
  const auto when = format_occurred_at(job.occurred_at != 0 ? job.occurred_at : unix_now);
  std::string found;
  for (const auto& category : judgement::reported_categories(job.text)) {
    if (!found.empty()) found += ',';
    found += category;
  }
  return when.value_or("0000-00-00T00:00:00Z") + '\t' + field(job.destination) + '\t' +
         std::string(action_word(job.capture)) + '\t' + (found.empty() ? "-" : found) + '\t' +
         (delivered ? "delivered" : "waiting");
}

std::vector<std::string> bound_history(std::vector<std::string> lines, std::uint64_t unix_now) {
  const std::uint64_t oldest = unix_now > kHistoryMaxAgeSeconds ? unix_now - kHistoryMaxAgeSeconds : 0;
  std::erase_if(lines, [&](const std::string& line) {
    const auto at = line_time(line);
    return !at || *at < oldest;
  });
  if (lines.size() > kHistoryMaxLines) lines.erase(lines.begin(), lines.end() - kHistoryMaxLines);
  return lines;
}

std::expected<void, std::string> append_history(const std::string& path, const ReportJob& job, bool delivered,
                                                std::uint64_t unix_now) {
  // A file that cannot be read starts over: the history is a courtesy, not a record to keep.
  auto lines = split_lines(os::read_file(path, kHistoryReadBytes).value_or(""));
  lines.push_back(history_line(job, delivered, unix_now));
  std::string data;
  for (const auto& line : bound_history(std::move(lines), unix_now)) data += line + '\n';
  if (auto written = os::write_file_atomic(path, data, os::FileAccess::OwnerOnly); !written) {
    return std::unexpected("write " + path + ": " + written.error());
  }
  return {};
}

std::vector<std::string> last_history(const std::string& path, std::size_t n) {
  auto lines = split_lines(os::read_file(path, kHistoryReadBytes).value_or(""));
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

}  // namespace velmir::reporting
