// The spool: reports the reporter could not deliver, kept across restarts in spool.dat
// until a flush delivers or drops them. One line per report, encrypted for the current
// user and written as base64, so the file never holds a prompt in clear.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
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
  std::string account{};       // ReportJob::account; left out of the JSON when empty
  std::string report_id{};     // ReportJob::report_id; left out when empty (older records)
  bool operator==(const SpooledJob&) const = default;
};

inline constexpr std::size_t kSpoolLimit = 20000;
// How much of spool.dat one load or flush reads; lines past it wait for a later flush.
inline constexpr std::size_t kSpoolReadBytes = std::size_t{64} << 20;

// The data directory joined with "spool.dat".
std::string spool_path(std::string_view data_dir);
// "spool.tmp" beside it.
std::string spool_temp_path(std::string_view spool_path);
// Lock files beside it, shared by every process of the user: "spool.lock" is held for
// moments, around each read, append, mark and rewrite; "spool-flush.lock" by the one
// process that delivers the spool, for its whole flush, so no record goes out twice.
std::string spool_lock_path(std::string_view spool_path);
std::string flush_lock_path(std::string_view spool_path);
// "spool-claims" beside it: the lines some process is delivering right now, each with the
// claimant's process id and start time. Every flush, in any process, leaves a claimed line
// alone; a claim whose process has ended (or whose id now names another run) has expired.
std::string claims_path(std::string_view spool_path);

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

// Whether a spooled report is flushed to the disk before it counts as spooled: without it
// a power cut or a crash of the system can lose what the process had written.
inline constexpr bool kSpoolToDisk = true;

// Appends one record, flushed to the disk; prints its own failures (the report is then
// lost) and says whether it was written.
bool append_to_spool(const std::string& path, const SpooledJob& record, os::Console& console);

// A report written to the spool before its delivery starts, so that a crash during the
// delivery loses nothing: the next flush sends it (a second time at worst).
struct SpoolSlot {
  std::uint64_t offset = 0;  // where its line starts
  std::string line;          // the line, without its line feed
};
// Appends the record and claims its line for this process, in one hold of the spool's
// lock, and says where it went; the error says why it could not (nothing is printed: the
// caller still holds the report).
[[nodiscard]] std::expected<SpoolSlot, std::string> write_ahead(const std::string& path, const SpooledJob& record,
                                                               bool to_disk = kSpoolToDisk);
// The report of `slot` is done (delivered): its line is blanked, or the file removed when
// that line is all it holds, and its claim goes. False when the line is no longer where it
// was written.
bool settle_slot(const std::string& path, const SpoolSlot& slot);
// The report of `slot` was not delivered: its line stays for a flush, which may now take it.
void release_slot(const std::string& path, const SpoolSlot& slot);

struct LoadedSpool {
  std::vector<SpooledJob> records;  // in file order
  std::vector<std::string> lines;   // the encrypted line each record was read from
  std::size_t unreadable = 0;
  // Where each record's line stands in the file, and its length there (blanks and a
  // carriage return included): a flush blanks that range once the record is done.
  std::vector<std::uint64_t> offsets;
  std::vector<std::size_t> lengths;
  std::string content;  // the bytes read: whole lines from the start of the file
  bool more = false;    // the file goes on past `content`
  // Per record: a live claim holds it (another delivery is on its way). Filled by a flush.
  std::vector<bool> claimed{};
};
// Reads the spool without printing, at most `max_bytes` of it (ending at a line feed); a
// file that cannot be read gives an empty result. Blank lines are delivered records.
LoadedSpool read_spool(const std::string& path, std::size_t max_bytes = kSpoolReadBytes);
// Same, printing the count of unreadable records.
std::vector<SpooledJob> load_spool(const std::string& path, os::Console& console);

// Replaces the spool with `records` (the newest 20,000 of them). Nothing replaces the
// file unless the new content was written and flushed whole; a failure is printed.
// Returns how many records the bound dropped (none when the file was not replaced).
std::size_t rewrite_spool(const std::string& path, std::vector<SpooledJob> records,
                          os::Console& console);

// A record to keep, and the line it was read from when it has not changed since: that line
// is written back as it is instead of being encrypted again.
struct KeptRecord {
  SpooledJob record;
  std::optional<std::string> line;
};
std::size_t rewrite_spool(const std::string& path, std::vector<KeptRecord> records,
                          os::Console& console);

// One flush's hold on the spool. It holds the flush lock for its life and records its
// progress on disk as it goes: a record that is done (delivered or dropped) has its line
// blanked in place at once, so a flush cut short at any point sends again at most the
// record it was delivering. Records appended meanwhile by anyone are kept by `finish`.
class SpoolPass {
 public:
  // Nothing when another process is flushing this spool (it delivers the records).
  static std::optional<SpoolPass> open(const std::string& path, std::size_t max_bytes = kSpoolReadBytes);

  const LoadedSpool& loaded() const { return loaded_; }
  // Whether marks can be written at all (an unwritable spool would send everything again
  // at every flush); the system's description when not.
  std::expected<void, std::string> writable();
  // Record `i` is done: its line is blanked.
  std::expected<void, std::string> mark_done(std::size_t i);
  // Replaces the spool with `kept` (in the order given) followed by every line appended
  // since the pass read it, the newest 20,000 records in all; deletes it when nothing is
  // left. The spool is left as it is, marks and all, when the rewrite fails. Says how many
  // records the bound dropped.
  std::expected<std::size_t, std::string> finish(std::vector<KeptRecord> kept, os::Console& console);

 private:
  struct Locks;
  SpoolPass(std::string path, std::shared_ptr<Locks> locks) : path_(std::move(path)), locks_(std::move(locks)) {}
  std::string path_;
  std::shared_ptr<Locks> locks_;
  LoadedSpool loaded_;
};

}  // namespace velmir::reporting
