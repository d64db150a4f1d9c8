// Any spool.dat: each line of the input that is a spool record's JSON is written to the
// file encrypted, as the agent appends it, and every other line is written as it is.
// Reading the file back gives exactly the written records, in order, each pointing at its
// own line; a read cut short gives a prefix of them. A record's JSON writes back to JSON
// that parses to the same record, and base64 decoding round-trips.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "os/files.h"
#include "reporting/spool.h"
#include "text/base64.h"
#include "text/unicode.h"

namespace {

using namespace velmir;

std::string g_spool;
std::string g_dir;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

void check_loaded(const reporting::LoadedSpool& loaded, std::string_view file) {
  const auto n = loaded.records.size();
  check(loaded.lines.size() == n && loaded.offsets.size() == n && loaded.lengths.size() == n, "one line per record");
  check(file.starts_with(loaded.content), "content is the file's start");
  check(!loaded.more || loaded.content.empty() || loaded.content.back() == '\n', "a cut read ends at a line");
  for (std::size_t i = 0; i < n; ++i) {
    check(loaded.offsets[i] + loaded.lengths[i] <= loaded.content.size(), "a record's line is within the content");
    check(i == 0 || loaded.offsets[i] > loaded.offsets[i - 1], "records in file order");
    const std::string_view raw = std::string_view(loaded.content).substr(loaded.offsets[i], loaded.lengths[i]);
    check(loaded.offsets[i] == 0 || loaded.content[loaded.offsets[i] - 1] == '\n', "a line starts after a line feed");
    check(raw.find('\n') == std::string_view::npos, "a line holds no line feed");
    check(text::trim(raw) == loaded.lines[i], "the kept line is the record's line");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The data key and the spool live in a folder of this run's own.
  char dir[] = "/tmp/velmir-spool-fuzz-XXXXXX";
  if (::mkdtemp(dir) == nullptr) std::abort();
  ::setenv("XDG_CONFIG_HOME", dir, 1);
  g_dir = dir;
  g_spool = reporting::spool_path(dir);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto bytes = text::base64_decode(input)) {
    check(text::base64_encode(*bytes).size() == (bytes->size() + 2) / 3 * 4, "base64 length");
    const auto back = text::base64_decode(text::base64_encode(*bytes));
    check(back && *back == *bytes, "base64 round trip");
  }

  std::string file;
  std::vector<reporting::SpooledJob> written;
  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < input.size();) {
    const auto nl = input.find('\n', pos);
    const std::string_view line = input.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    pos = nl == std::string_view::npos ? input.size() : nl + 1;
    ++lines;
    if (const auto record = reporting::parse_spooled_json(line)) {
      const auto again = reporting::parse_spooled_json(reporting::spooled_json(*record));
      check(again && *again == *record, "a record's JSON round trip");
      const auto encoded = reporting::encode_spool_record(*record);
      check(encoded.has_value(), "a record encrypts");
      // Some written with the blanks and carriage return an edited file may add.
      file += line.size() % 2 ? " " + *encoded + "\r" : *encoded;
      written.push_back(*record);
    } else {
      file += line;
    }
    file += '\n';
  }
  {
    std::ofstream out(g_spool, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    check(out.good(), "spool written");
  }

  const auto loaded = reporting::read_spool(g_spool);
  check_loaded(loaded, file);
  check(!loaded.more && loaded.content == file, "a whole read takes the whole file");
  check(loaded.records == written, "the records read are the records written");
  check(loaded.records.size() + loaded.unreadable <= lines, "at most one record per line");

  const auto part = reporting::read_spool(g_spool, 1 + size / 2);
  check_loaded(part, file);
  check(part.records.size() <= written.size() &&
            std::equal(part.records.begin(), part.records.end(), written.begin()),
        "a cut read gives a prefix of the records");
  return 0;
}
