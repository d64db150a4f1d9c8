#include "reporting/spool.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <span>
#include <sstream>
#include <tuple>

#include "os/append_file.h"
#include "os/digest.h"
#include "os/file_lock.h"
#include "os/files.h"
#include "os/process.h"
#include "os/protect.h"
#include "text/base64.h"
#include "text/hex.h"
#include "text/json_fields.h"
#include "text/unicode.h"

namespace velmir::reporting {

namespace {


std::string lost_line(std::string_view what) { return os::note_line(os::Mark::failed, what); }

// How long a step waits for another process's moment with the spool. Holders keep it for
// a read or a write, never across a network call, so this is only reached when one hangs.
constexpr std::chrono::seconds kLockWait{10};

// spool.lock, held for one step. Without a lock file (a folder that cannot be written) the
// step goes on unlocked: no process can rewrite such a spool either.
class MomentLock {
 public:
  MomentLock(const std::string& spool, std::chrono::milliseconds wait) {
    if (auto opened = os::FileLock::open(spool_lock_path(spool))) {
      lock_.emplace(std::move(*opened));
      busy_ = !lock_->lock(wait);
    }
  }
  // Another process held it for the whole wait.
  bool busy() const { return busy_; }

 private:
  std::optional<os::FileLock> lock_;
  bool busy_ = false;
};

// --- claims -------------------------------------------------------------------------------
// A log of lines "+ <pid> <start time> <digest of the spool line>" (claimed) and "- ..."
// (released), appended without a flush to the disk: a claim means nothing once its process
// is gone, so a power cut may lose the log whole. Read and written only with spool.lock
// held; a flush compacts it to the claims that still hold.

struct Claim {
  std::uint32_t pid = 0;
  std::uint64_t start = 0;
  std::string digest;
  bool operator==(const Claim&) const = default;
};

std::string line_digest(std::string_view line) {
  const auto d = os::sha256(line);
  return text::hex_lower(std::span<const std::uint8_t>(d.data(), 16));
}

Claim this_process() {
  // Asked once per process; a forked child (the tests' writers) asks again for itself.
  static std::mutex mutex;
  static Claim self;
  const std::lock_guard lock(mutex);
  if (self.pid != os::current_process_id()) {
    self.pid = os::current_process_id();
    self.start = os::process_start_time(self.pid).value_or(0);
  }
  return self;
}

std::string claim_text(char sign, const Claim& c) {
  return std::string(1, sign) + ' ' + std::to_string(c.pid) + ' ' + std::to_string(c.start) + ' ' + c.digest;
}

// The claims the log holds now.
std::vector<Claim> read_claims(const std::string& spool) {
  const auto text = os::read_file(claims_path(spool), std::size_t{64} << 20);
  if (!text) return {};
  std::map<std::tuple<std::uint32_t, std::uint64_t, std::string>, std::ptrdiff_t> held;
  std::istringstream in(*text);
  std::string sign;
  Claim c;
  while (in >> sign >> c.pid >> c.start >> c.digest) held[{c.pid, c.start, c.digest}] += sign == "+" ? 1 : -1;
  std::vector<Claim> claims;
  for (const auto& [key, n] : held) {
    for (std::ptrdiff_t i = 0; i < n; ++i) claims.push_back(Claim{std::get<0>(key), std::get<1>(key), std::get<2>(key)});
  }
  return claims;
}

void add_claim(const std::string& spool, std::string_view line) {
  Claim c = this_process();
  c.digest = line_digest(line);
  (void)os::append_line(claims_path(spool), claim_text('+', c));
}

// Appended, not looked up: the log is read only by a flush, which compacts it.
void drop_claim(const std::string& spool, std::string_view line) {
  Claim c = this_process();
  c.digest = line_digest(line);
  (void)os::append_line(claims_path(spool), claim_text('-', c));
}

// The digests of the lines claimed by processes that still run; the log is compacted to
// them (or removed when none is left).
std::vector<std::string> live_claims(const std::string& spool) {
  auto claims = read_claims(spool);
  const Claim self = this_process();
  std::erase_if(claims, [&self](const Claim& c) {
    if (c.pid == self.pid) return c.start != self.start;  // an earlier run with this id
    const auto start = os::process_start_time(c.pid);
    // A claimant that could not learn its own start time is taken at its id alone.
    return !start || (c.start != 0 && *start != c.start);
  });
  std::vector<std::string> live;
  std::string compact;
  for (const auto& c : claims) {
    live.push_back(c.digest);
    compact += claim_text('+', c) + '\n';
  }
  if (claims.empty()) {
    (void)os::remove_file(claims_path(spool));
  } else if (os::file_size(claims_path(spool)).value_or(0) != compact.size()) {
    (void)os::write_new_file(claims_path(spool), compact);
  }
  return live;
}

bool blank_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f'; }

// With spool.lock held: a spool of delivered (blanked) lines only goes, so reports written
// ahead one after another leave no file of blanks behind once all are delivered. Only a
// small file is looked at; a large one is tidied by the next flush's rewrite.
void remove_if_all_blank(const std::string& path) {
  constexpr std::size_t kLookAt = std::size_t{1} << 20;
  const auto part = os::read_file_part(path, 0, kLookAt);
  if (!part || part->more) return;
  if (std::all_of(part->data.begin(), part->data.end(), [](char c) { return c == '\n' || blank_byte(c); })) {
    (void)os::remove_file(path);
  }
}

// Where each line that is not blank starts, from `offset` to the end of the file.
std::vector<std::uint64_t> record_starts(const std::string& path, std::uint64_t offset) {
  std::vector<std::uint64_t> starts;
  std::uint64_t line_start = offset;
  bool blank = true;
  for (;;) {
    const auto part = os::read_file_part(path, offset, 1 << 20);
    if (!part) break;
    for (const char c : part->data) {
      if (c == '\n') {
        if (!blank) starts.push_back(line_start);
        line_start = offset + 1;
        blank = true;
      } else if (!blank_byte(c)) {
        blank = false;
      }
      ++offset;
    }
    if (!part->more) break;
  }
  if (!blank) starts.push_back(line_start);  // a last line without its line feed
  return starts;
}

}  // namespace

std::string spool_path(std::string_view data_dir) { return os::join_path(data_dir, "spool.dat"); }

std::string spool_lock_path(std::string_view spool_path) {
  return os::join_path(os::parent_path(spool_path), "spool.lock");
}

std::string flush_lock_path(std::string_view spool_path) {
  return os::join_path(os::parent_path(spool_path), "spool-flush.lock");
}

std::string claims_path(std::string_view spool_path) {
  return os::join_path(os::parent_path(spool_path), "spool-claims");
}

std::string spool_temp_path(std::string_view spool_path) {
  std::string tmp(spool_path);
  const auto dot = tmp.find_last_of('.');
  const auto sep = tmp.find_last_of("/\\");
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) tmp.erase(dot);
  return tmp + ".tmp";
}

SpooledJob to_spooled(const ReportJob& job, std::uint32_t attempts) {
  return SpooledJob{job.text, job.destination, std::string(wire_name(job.capture)), job.paste,
                    job.occurred_at, attempts, job.account, job.report_id};
}

ReportJob to_report_job(const SpooledJob& record) {
  ReportJob job;
  job.text = record.text;
  job.destination = record.destination;
  job.capture = capture_kind_from_wire(record.capture).value_or(CaptureKind::Submitted);
  job.occurred_at = record.occurred_at;
  job.paste = record.paste;
  job.account = record.account;
  job.report_id = record.report_id;
  return job;
}

std::string spooled_json(const SpooledJob& record) {
  nlohmann::ordered_json j;
  j["text"] = record.text;
  j["destination"] = record.destination;
  j["capture"] = record.capture;
  j["paste"] = record.paste;
  j["occurred_at"] = record.occurred_at;
  j["attempts"] = record.attempts;
  if (!record.account.empty()) j["account"] = record.account;
  if (!record.report_id.empty()) j["report_id"] = record.report_id;
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::optional<SpooledJob> parse_spooled_json(std::string_view text) {
  const auto j = text::parse_json(text);
  auto prompt = text::field<std::string>(j, "text");
  auto dest = text::field<std::string>(j, "destination");
  auto capture = text::field<std::string>(j, "capture");
  const auto paste = text::field<bool>(j, "paste");
  const auto occurred = text::field<std::uint64_t>(j, "occurred_at");
  if (!prompt || !dest || !capture || !paste || !occurred) return std::nullopt;
  // Records of older versions carry no attempt count.
  const auto attempts = text::member(j, "attempts") != nullptr ? text::field<std::uint64_t>(j, "attempts")
                                                               : std::expected<std::uint64_t, text::FieldError>(0);
  if (!attempts || *attempts > UINT32_MAX) return std::nullopt;
  // Nor an account: those are delivered under whoever is signed in.
  auto account = text::member(j, "account") != nullptr ? text::field<std::string>(j, "account")
                                                       : std::expected<std::string, text::FieldError>();
  if (!account) return std::nullopt;
  auto report_id = text::member(j, "report_id") != nullptr ? text::field<std::string>(j, "report_id")
                                                           : std::expected<std::string, text::FieldError>();
  if (!report_id) return std::nullopt;
  return SpooledJob{std::move(*prompt), std::move(*dest), std::move(*capture), *paste, *occurred,
                    static_cast<std::uint32_t>(*attempts), std::move(*account), std::move(*report_id)};
}

std::optional<std::string> encode_spool_record(const SpooledJob& record) {
  const auto blob = os::protect(spooled_json(record));
  if (!blob) return std::nullopt;
  return text::base64_encode(*blob);
}

std::optional<SpooledJob> decode_spool_record(std::string_view line) {
  std::string b64;
  b64.reserve(line.size() + 3);
  for (const char c : line) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '=') continue;
    b64 += c;
  }
  // A last group of one character cannot hold a byte.
  if (b64.size() % 4 == 1) return std::nullopt;
  while (b64.size() % 4 != 0) b64 += '=';
  const auto blob = text::base64_decode(b64);
  if (!blob) return std::nullopt;
  const auto plain = os::unprotect(*blob);
  if (!plain) return std::nullopt;
  return parse_spooled_json(*plain);
}

namespace {

std::expected<SpoolSlot, os::AppendError> append_record(const std::string& path, const SpooledJob& record,
                                                       bool& encrypted, bool claim, bool to_disk) {
  auto line = encode_spool_record(record);
  encrypted = line.has_value();
  if (!line) return std::unexpected(os::AppendError{});
  if (const auto dir = os::parent_path(path); !dir.empty()) (void)os::create_directories(dir);
  // A holder that hangs past the wait does not cost the report: an append never erases
  // anything, and only a rewrite running at this very moment could miss it.
  const MomentLock lock(path, kLockWait);
  const auto written = os::append_line(path, *line, to_disk);
  if (!written) return std::unexpected(written.error());
  // In the same hold of the lock: no flush can see the line without its claim.
  if (claim) add_claim(path, *line);
  return SpoolSlot{*written, std::move(*line)};
}

}  // namespace

bool append_to_spool(const std::string& path, const SpooledJob& record, os::Console& console) {
  bool encrypted = false;
  const auto written = append_record(path, record, encrypted, false, kSpoolToDisk);
  if (written) return true;
  if (!encrypted) {
    console.err(lost_line("could not encrypt a report for the spool; it is lost"));
  } else if (written.error().opening) {
    console.err(lost_line("could not open the spool (" + written.error().text + "); a report is lost"));
  } else {
    console.err(lost_line("could not write to the spool; a report is lost"));
  }
  return false;
}

std::expected<SpoolSlot, std::string> write_ahead(const std::string& path, const SpooledJob& record, bool to_disk) {
  bool encrypted = false;
  auto written = append_record(path, record, encrypted, true, to_disk);
  if (written) return std::move(*written);
  if (!encrypted) return std::unexpected(std::string("could not encrypt it"));
  return std::unexpected(written.error().text);
}

void release_slot(const std::string& path, const SpoolSlot& slot) {
  const MomentLock lock(path, kLockWait);
  if (lock.busy()) return;  // the claim ends with this process instead
  drop_claim(path, slot.line);
}

bool settle_slot(const std::string& path, const SpoolSlot& slot) {
  const MomentLock lock(path, kLockWait);
  if (lock.busy()) return false;
  // The line is blanked (or the file goes) in this same hold of the lock, so no flush sees
  // it unclaimed and not yet done.
  struct Unclaim {
    const std::string& path;
    const std::string& line;
    ~Unclaim() { drop_claim(path, line); }
  } unclaim{path, slot.line};
  // The usual case, a backend that takes each report as it comes: the spool holds this
  // line alone, and goes rather than growing by a blank line per report.
  if (slot.offset == 0) {
    if (const auto size = os::file_size(path); size && *size == slot.line.size() + 1) {
      const auto whole = os::read_file_part(path, 0, slot.line.size() + 1);
      if (whole && whole->data.size() == slot.line.size() + 1 && whole->data.starts_with(slot.line) &&
          whole->data.back() == '\n') {
        return os::remove_file(path).has_value() || !os::exists(path);
      }
    }
  }
  const std::string blanks(slot.line.size(), ' ');
  if (const auto marked = os::overwrite_if_unchanged(path, slot.offset, slot.line, blanks); marked && *marked) {
    remove_if_all_blank(path);
    return true;
  }
  // A flush rewrote the spool meanwhile and the line moved: look for it.
  const auto part = os::read_file_part(path, 0, kSpoolReadBytes);
  if (!part) return false;
  const std::string_view content = part->data;
  for (auto at = content.find(slot.line); at != std::string_view::npos; at = content.find(slot.line, at + 1)) {
    const bool starts = at == 0 || content[at - 1] == '\n';
    const auto end = at + slot.line.size();
    const bool ends = end == content.size() || content[end] == '\n' || content[end] == '\r';
    if (!starts || !ends) continue;
    const auto marked = os::overwrite_if_unchanged(path, at, slot.line, blanks);
    if (marked && *marked) remove_if_all_blank(path);
    return marked && *marked;
  }
  return false;
}

namespace {

// With spool.lock held, or without it for a reader that changes nothing.
LoadedSpool read_spool_bytes(const std::string& path, std::size_t max_bytes) {
  LoadedSpool loaded;
  auto part = os::read_file_part(path, 0, max_bytes);
  if (!part) return loaded;
  loaded.content = std::move(part->data);
  loaded.more = part->more;
  return loaded;
}

void parse_spool(LoadedSpool& loaded);

}  // namespace

LoadedSpool read_spool(const std::string& path, std::size_t max_bytes) {
  LoadedSpool loaded;
  {
    // A reader that cannot get the lock reads anyway: it changes nothing.
    const MomentLock lock(path, std::chrono::seconds(2));
    loaded = read_spool_bytes(path, max_bytes);
  }
  parse_spool(loaded);
  return loaded;
}

namespace {

void parse_spool(LoadedSpool& loaded) {
  if (loaded.more) {
    // Whole lines only; the rest waits for a later flush.
    const auto nl = loaded.content.rfind('\n');
    if (nl == std::string::npos) {
      // One line longer than a read: no record is that long.
      loaded.content.clear();
      ++loaded.unreadable;
      return;
    }
    loaded.content.resize(nl + 1);
  }
  std::string_view rest = loaded.content;
  std::uint64_t offset = 0;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view raw = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const std::uint64_t at = offset;
    offset += raw.size() + 1;
    // A line that is not UTF-8 is one unreadable record; the lines after it still count.
    if (!text::is_valid_utf8(raw)) {
      ++loaded.unreadable;
      continue;
    }
    const std::string_view line = text::trim(raw);
    if (line.empty()) continue;
    if (auto record = decode_spool_record(line)) {
      loaded.records.push_back(std::move(*record));
      loaded.lines.emplace_back(line);
      loaded.offsets.push_back(at);
      loaded.lengths.push_back(raw.size());
    } else {
      ++loaded.unreadable;
    }
  }
}

}  // namespace

std::vector<SpooledJob> load_spool(const std::string& path, os::Console& console) {
  auto loaded = read_spool(path);
  if (loaded.unreadable > 0) {
    console.err(lost_line(std::to_string(loaded.unreadable) +
                          " spooled record(s) could not be read and were dropped"));
  }
  return std::move(loaded.records);
}

std::size_t rewrite_spool(const std::string& path, std::vector<SpooledJob> records,
                          os::Console& console) {
  std::vector<KeptRecord> kept;
  kept.reserve(records.size());
  for (auto& r : records) kept.push_back(KeptRecord{std::move(r), std::nullopt});
  return rewrite_spool(path, std::move(kept), console);
}

namespace {

// The first k records go, with the line that says so.
template <typename T>
void shed_oldest(std::vector<T>& records, std::size_t k, os::Console& console) {
  if (k == 0) return;
  console.err(lost_line("spool is full \u2014 shedding " + std::to_string(k) +
                        " oldest report(s); they will never reach the database"));
  records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(std::min(k, records.size())));
}

// The lines of `records`, each with its line feed; nothing when one cannot be encrypted
// now (the old file then stays: its reports are delivered again rather than lost).
std::optional<std::string> encoded_lines(const std::vector<KeptRecord>& records) {
  std::string content;
  for (const auto& kept : records) {
    auto line = kept.line ? kept.line : encode_spool_record(kept.record);
    if (!line) return std::nullopt;
    content += *line;
    content += '\n';
  }
  return content;
}

// Writes spool.tmp (`head`, then `source` from `offset` when given) and renames it over
// the spool; on failure the spool is as it was and spool.tmp is gone.
std::expected<void, std::string> replace_spool(const std::string& path, std::string_view head,
                                               std::optional<std::uint64_t> tail_from) {
  const auto tmp = spool_temp_path(path);
  const auto written = tail_from ? os::write_new_file(tmp, head, path, *tail_from) : os::write_new_file(tmp, head);
  if (!written) {
    (void)os::remove_file(tmp);
    return std::unexpected(written.error());
  }
  if (const auto renamed = os::replace_file(tmp, path); !renamed) {
    (void)os::remove_file(tmp);
    return std::unexpected(renamed.error());
  }
  return {};
}

std::expected<void, std::string> remove_spool(const std::string& path) {
  const auto removed = os::remove_file(path);
  if (!removed && os::exists(path)) return removed;
  return {};
}

}  // namespace

std::size_t rewrite_spool(const std::string& path, std::vector<KeptRecord> records,
                          os::Console& console) {
  const std::size_t over = records.size() > kSpoolLimit ? records.size() - kSpoolLimit : 0;
  shed_oldest(records, over, console);
  const MomentLock lock(path, kLockWait);
  std::expected<void, std::string> done;
  if (lock.busy()) {
    done = std::unexpected(std::string("another process holds it"));
  } else if (records.empty()) {
    done = remove_spool(path);
  } else if (const auto content = encoded_lines(records); !content) {
    done = std::unexpected(std::string("a report could not be encrypted"));
  } else {
    done = replace_spool(path, *content, std::nullopt);
  }
  if (!done) {
    console.err(lost_line("could not rewrite the spool (" + done.error() + ")"));
    return 0;
  }
  return over;
}

// --- one flush ------------------------------------------------------------------------------

struct SpoolPass::Locks {
  std::optional<os::FileLock> flush;
};

std::optional<SpoolPass> SpoolPass::open(const std::string& path, std::size_t max_bytes) {
  auto locks = std::make_shared<Locks>();
  // Without a lock file (a folder nobody can write) the pass goes on: no other process can
  // mark or rewrite that spool either.
  if (auto opened = os::FileLock::open(flush_lock_path(path))) {
    locks->flush.emplace(std::move(*opened));
    if (!locks->flush->try_lock()) return std::nullopt;
  }
  SpoolPass pass(path, std::move(locks));
  std::vector<std::string> claimed;
  {
    // The lines and their claims as one moment shows them: a line is written ahead and
    // claimed, and blanked and unclaimed, in one hold of this lock.
    const MomentLock lock(path, std::chrono::seconds(2));
    pass.loaded_ = read_spool_bytes(path, max_bytes);
    claimed = live_claims(path);
  }
  parse_spool(pass.loaded_);
  auto& loaded = pass.loaded_;
  loaded.claimed.assign(loaded.records.size(), false);
  for (std::size_t i = 0; i < loaded.records.size() && !claimed.empty(); ++i) {
    const auto digest = line_digest(loaded.lines[i]);
    if (const auto it = std::find(claimed.begin(), claimed.end(), digest); it != claimed.end()) {
      loaded.claimed[i] = true;
      claimed.erase(it);
    }
  }
  return pass;
}

std::expected<void, std::string> SpoolPass::writable() {
  if (loaded_.records.empty()) return {};
  const MomentLock lock(path_, kLockWait);
  if (lock.busy()) return std::unexpected(std::string("another process holds it"));
  // The first line written over with itself: a write that changes nothing, or fails now.
  const std::string_view first = std::string_view(loaded_.content).substr(loaded_.offsets[0], loaded_.lengths[0]);
  const auto same = os::overwrite_if_unchanged(path_, loaded_.offsets[0], first, first);
  if (!same) return std::unexpected(same.error());
  if (!*same) return std::unexpected(std::string("it changed while it was read"));
  return {};
}

std::expected<void, std::string> SpoolPass::mark_done(std::size_t i) {
  const MomentLock lock(path_, kLockWait);
  if (lock.busy()) return std::unexpected(std::string("another process holds it"));
  const auto at = loaded_.offsets[i];
  const auto length = loaded_.lengths[i];
  const std::string blanks(length, ' ');
  const auto marked =
      os::overwrite_if_unchanged(path_, at, std::string_view(loaded_.content).substr(at, length), blanks);
  if (!marked) return std::unexpected(marked.error());
  if (!*marked) return std::unexpected(std::string("it changed during the flush"));
  loaded_.content.replace(at, length, blanks);
  return {};
}

std::expected<std::size_t, std::string> SpoolPass::finish(std::vector<KeptRecord> kept, os::Console& console) {
  const MomentLock lock(path_, kLockWait);
  if (lock.busy()) return std::unexpected(std::string("another process holds it"));
  const std::uint64_t read_end = loaded_.content.size();
  const auto head = os::read_file_part(path_, 0, loaded_.content.size());
  if (!head) {
    if (!os::exists(path_)) return 0;  // removed meanwhile (an uninstall): nothing to keep
    return std::unexpected(head.error());
  }
  // Everyone marks and rewrites under the locks, so this is what the pass left, but for the
  // claimed lines their own deliveries settled meanwhile: those are done and left out.
  // Anything else means a writer that ignores the locks, and its file is not overwritten.
  if (head->data.size() != loaded_.content.size()) return std::unexpected(std::string("it changed during the flush"));
  std::vector<std::string> settled;
  for (std::size_t i = 0; i < loaded_.claimed.size(); ++i) {
    if (!loaded_.claimed[i]) continue;
    const auto at = loaded_.offsets[i];
    const auto length = loaded_.lengths[i];
    const std::string_view now = std::string_view(head->data).substr(at, length);
    if (now != std::string_view(loaded_.content).substr(at, length) &&
        std::all_of(now.begin(), now.end(), [](char c) { return blank_byte(c); })) {
      loaded_.content.replace(at, length, now);
      settled.push_back(loaded_.lines[i]);
    }
  }
  if (head->data != loaded_.content) return std::unexpected(std::string("it changed during the flush"));
  for (const auto& line : settled) {
    const auto it = std::find_if(kept.begin(), kept.end(), [&](const KeptRecord& k) { return k.line == line; });
    if (it != kept.end()) kept.erase(it);
  }

  const auto appended = record_starts(path_, read_end);
  const std::size_t total = kept.size() + appended.size();
  const std::size_t over = total > kSpoolLimit ? total - kSpoolLimit : 0;
  const std::size_t shed_appended = over > kept.size() ? over - kept.size() : 0;
  shed_oldest(kept, over, console);
  const auto replaced = [&]() -> std::expected<void, std::string> {
    if (kept.empty() && shed_appended == appended.size()) return remove_spool(path_);
    const auto content = encoded_lines(kept);
    if (!content) return std::unexpected(std::string("a report could not be encrypted"));
    return replace_spool(path_, *content, shed_appended > 0 ? appended[shed_appended] : read_end);
  }();
  if (!replaced) return std::unexpected(replaced.error());
  return over;
}

}  // namespace velmir::reporting
