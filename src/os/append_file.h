// Appending records to a line-oriented file, and writing a file whole with every failure
// reported (for a rewrite that must not replace good data with a truncated copy).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velmir::os {

struct AppendError {
  bool opening = false;  // the file could not be opened or created; otherwise a write failed
  std::string text;      // the system's description
};

// Appends `line` and a line feed to the file, creating it when missing (owner-only on
// POSIX). When the file is not empty and does not end in a line feed (a crash tore its
// last line), a line feed is written first, so the new record never joins the torn one.
// Only the last byte is read. The bytes are handed to the system before returning, so they
// survive the process; with `to_disk` they are also flushed to the disk (fdatasync,
// FlushFileBuffers), so they survive a power cut or a crash of the system, and a failed
// flush is a failed write. Returns where `line` starts in the file (valid while no one else
// writes to it).
[[nodiscard]] std::expected<std::uint64_t, AppendError> append_line(const std::string& path, std::string_view line,
                                                                    bool to_disk = false);

// Writes `replacement` over the bytes at `offset` when they still read `expected` (of the
// same length), and hands them to the system before returning. False, with nothing
// written, when the file holds something else there: it changed under the caller.
std::expected<bool, std::string> overwrite_if_unchanged(const std::string& path, std::uint64_t offset,
                                                        std::string_view expected, std::string_view replacement);

// Creates or truncates the file and writes `data`, then flushes it to disk. Any failure
// (a full disk, a failed flush) is an error; the caller then must not use the file.
[[nodiscard]] std::expected<void, std::string> write_new_file(const std::string& path, std::string_view data);

// Same, with the bytes of the regular file `source` from `offset` to its end after `data`,
// copied a piece at a time (the source may be larger than is wise to hold in memory).
std::expected<void, std::string> write_new_file(const std::string& path, std::string_view data,
                                                const std::string& source, std::uint64_t offset);

}  // namespace velmir::os
