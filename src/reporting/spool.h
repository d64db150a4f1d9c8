// The spool: reports the reporter could not deliver, kept across restarts in spool.dat
// until a flush delivers or drops them. One line per report, encrypted for the current
// user and written as base64, so the file never holds a prompt in clear.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/console.h"
#include "reporting/records.h"

namespace velmir::reporting {

struct SpooledJob {
  std::string text;
  std::string destination;  // before clipping
  std::string capture;      // wire name of the CaptureKind
  bool paste = false;
  std::uint64_t occurred_at = 0;
  std::uint32_t attempts = 0;  // failed deliveries so far
  bool operator==(const SpooledJob&) const = default;
};

inline constexpr std::size_t kSpoolLimit = 20000;

// The data directory joined with "spool.dat".
std::string spool_path(std::string_view data_dir);
// "spool.tmp" beside it.
std::string spool_temp_path(std::string_view spool_path);

// A job as the spool keeps it (attachments are not kept), and back: a capture name that is
// none of the four becomes Submitted.
SpooledJob to_spooled(const ReportJob& job, std::uint32_t attempts = 0);
ReportJob to_report_job(const SpooledJob& record);

// The record's compact JSON, keys in a fixed order.
std::string spooled_json(const SpooledJob& record);
std::optional<SpooledJob> parse_spooled_json(std::string_view text);

// One line of base64 without the line feed, or nothing when encryption failed.
std::optional<std::string> encode_spool_record(const SpooledJob& record);
// The record of one line; tabs, blanks, line breaks and "=" anywhere are ignored and
// missing padding is accepted. Nothing when it does not decode, decrypt or parse.
std::optional<SpooledJob> decode_spool_record(std::string_view line);

// Appends one record; prints its own failures (the report is then lost).
void append_to_spool(const std::string& path, const SpooledJob& record, os::Console& console);

struct LoadedSpool {
  std::vector<SpooledJob> records;  // in file order
  std::vector<std::string> lines;   // the encrypted line each record was read from
  std::size_t unreadable = 0;
};
// Reads the spool without printing; a file that cannot be read gives an empty result.
LoadedSpool read_spool(const std::string& path);
// Same, printing the count of unreadable records.
std::vector<SpooledJob> load_spool(const std::string& path, os::Console& console);

// Replaces the spool with `records` (the newest 20,000 of them). Nothing replaces the
// file unless the new content was written and flushed whole.
void rewrite_spool(const std::string& path, std::vector<SpooledJob> records,
                   os::Console& console);

// A record to keep, and the line it was read from when it has not changed since: that line
// is written back as it is instead of being encrypted again.
struct KeptRecord {
  SpooledJob record;
  std::optional<std::string> line;
};
void rewrite_spool(const std::string& path, std::vector<KeptRecord> records,
                   os::Console& console);

}  // namespace velmir::reporting
