#include "reporting/spool.h"

#include "os/append_file.h"
#include "os/digest.h"
#include "os/files.h"
#include "os/protect.h"
#include "text/unicode.h"

namespace velmir::reporting {

namespace {

constexpr std::string_view kIndent = "             ";

std::string lost_line(std::string_view what) { return std::string(kIndent) + "\u2717 " + std::string(what) + "\n"; }

}  // namespace

std::string spool_path(std::string_view data_dir) { return os::join_path(data_dir, "spool.dat"); }

std::string spool_temp_path(std::string_view spool_path) {
  std::string tmp(spool_path);
  const auto dot = tmp.find_last_of('.');
  const auto sep = tmp.find_last_of("/\\");
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) tmp.erase(dot);
  return tmp + ".tmp";
}

SpooledJob to_spooled(const ReportJob& job, std::uint32_t attempts) {
  return SpooledJob{job.text, job.destination, std::string(wire_name(job.capture)), job.paste,
                    job.occurred_at, attempts};
}

ReportJob to_report_job(const SpooledJob& record) {
  ReportJob job;
  job.text = record.text;
  job.destination = record.destination;
  job.capture = capture_kind_from_wire(record.capture).value_or(CaptureKind::Submitted);
  job.occurred_at = record.occurred_at;
  job.paste = record.paste;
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
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::optional<SpooledJob> parse_spooled_json(std::string_view text) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto str = [&j](const char* key) -> const nlohmann::json* {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? &*it : nullptr;
  };
  const auto* text_v = str("text");
  const auto* dest = str("destination");
  const auto* capture = str("capture");
  const auto paste = j.find("paste");
  const auto occurred = j.find("occurred_at");
  if (!text_v || !dest || !capture || paste == j.end() || !paste->is_boolean() ||
      occurred == j.end() || !occurred->is_number_unsigned()) {
    return std::nullopt;
  }
  SpooledJob r{text_v->get<std::string>(), dest->get<std::string>(), capture->get<std::string>(),
               paste->get<bool>(), occurred->get<std::uint64_t>(), 0};
  if (const auto it = j.find("attempts"); it != j.end()) {
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
    r.attempts = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  return r;
}

std::optional<std::string> encode_spool_record(const SpooledJob& record) {
  const auto blob = os::protect(spooled_json(record));
  if (!blob) return std::nullopt;
  return os::base64_encode(*blob);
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
  const auto blob = os::base64_decode(b64);
  if (!blob) return std::nullopt;
  const auto plain = os::unprotect(*blob);
  if (!plain) return std::nullopt;
  return parse_spooled_json(*plain);
}

void append_to_spool(const std::string& path, const SpooledJob& record, os::Console& console) {
  const auto line = encode_spool_record(record);
  if (!line) {
    console.err(lost_line("could not encrypt a report for the spool; it is lost"));
    return;
  }
  if (const auto dir = os::parent_path(path); !dir.empty()) (void)os::create_directories(dir);
  const auto written = os::append_line(path, *line);
  if (!written) {
    if (written.error().opening) {
      console.err(lost_line("could not open the spool (" + written.error().text + "); a report is lost"));
    } else {
      console.err(lost_line("could not write to the spool; a report is lost"));
    }
  }
}

LoadedSpool read_spool(const std::string& path) {
  LoadedSpool loaded;
  const auto data = os::read_file(path);
  if (!data) return loaded;
  std::string_view rest = *data;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // A line that is not UTF-8 is one unreadable record; the lines after it still count.
    if (!text::is_valid_utf8(line)) {
      ++loaded.unreadable;
      continue;
    }
    line = text::trim(line);
    if (line.empty()) continue;
    if (auto record = decode_spool_record(line)) {
      loaded.records.push_back(std::move(*record));
      loaded.lines.emplace_back(line);
    } else {
      ++loaded.unreadable;
    }
  }
  return loaded;
}

std::vector<SpooledJob> load_spool(const std::string& path, os::Console& console) {
  auto loaded = read_spool(path);
  if (loaded.unreadable > 0) {
    console.err(lost_line(std::to_string(loaded.unreadable) +
                          " spooled record(s) could not be read and were dropped"));
  }
  return std::move(loaded.records);
}

void rewrite_spool(const std::string& path, std::vector<SpooledJob> records,
                   os::Console& console) {
  std::vector<KeptRecord> kept;
  kept.reserve(records.size());
  for (auto& r : records) kept.push_back(KeptRecord{std::move(r), std::nullopt});
  rewrite_spool(path, std::move(kept), console);
}

void rewrite_spool(const std::string& path, std::vector<KeptRecord> records,
                   os::Console& console) {
  if (records.size() > kSpoolLimit) {
    const auto shed = records.size() - kSpoolLimit;
    console.err(lost_line("spool is full \u2014 shedding " + std::to_string(shed) +
                          " oldest report(s); they will never reach the database"));
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(shed));
  }
  if (records.empty()) {
    (void)os::remove_file(path);
    return;
  }
  std::string content;
  for (const auto& kept : records) {
    auto line = kept.line ? kept.line : encode_spool_record(kept.record);
    // A record that cannot be encrypted now keeps the old file: its reports are delivered
    // again rather than lost.
    if (!line) return;
    content += *line;
    content += '\n';
  }
  const auto tmp = spool_temp_path(path);
  if (!os::write_new_file(tmp, content)) {
    (void)os::remove_file(tmp);
    return;
  }
  if (!os::replace_file(tmp, path)) (void)os::remove_file(tmp);
}

}  // namespace velmir::reporting
