// Files and folders by UTF-8 path. Errors carry the system's description only; the
// caller puts its own context in front ("write " + path + ": " + error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::os {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// `dir` and `name` with one separator between them (none added when `dir` already ends
// with one; `name` alone when `dir` is empty).
std::string join_path(std::string_view dir, std::string_view name);

// The folder that holds `path`: everything before its last separator, a root kept whole
// ("/", "C:\"). Empty when the path has no separator.
std::string parent_path(std::string_view path);

// The system's description of an error code (errno on POSIX, GetLastError on Windows),
// for example "No such file or directory (os error 2)".
std::string system_error_text(unsigned long code);

// The whole of a regular file of at most kMaxReadBytes (see read_file_part).
inline constexpr std::size_t kMaxReadBytes = std::size_t{256} << 20;
std::expected<std::string, std::string> read_file(const std::string& path);

// At most `max_bytes` of a regular file from `offset`, and whether it holds more. Anything
// else (a folder, a pipe, a device, a link to one) is refused without waiting on it, so a
// planted FIFO cannot hang a reader nor /dev/zero exhaust its memory.
struct FilePart {
  std::string data;
  bool more = false;  // the file goes on past what was read
};
std::expected<FilePart, std::string> read_file_part(const std::string& path, std::uint64_t offset,
                                                    std::size_t max_bytes);
// The whole of a regular file; one larger than `max_bytes` is an error.
std::expected<std::string, std::string> read_file(const std::string& path, std::size_t max_bytes);

enum class FileAccess {
  Normal,     // the folder's defaults
  OwnerOnly,  // POSIX mode 0600; on Windows the per-user folder's inherited access applies
};

// Replaces the file at `path` with `data` in one step: the bytes go to a new file in the
// same folder, are flushed to disk, and that file is then renamed over `path`. A reader
// or a crash meets the old content or the new, never a part; when anything fails the old
// file is left as it was and the new one is removed.
[[nodiscard]] std::expected<void, std::string> write_file_atomic(const std::string& path, std::string_view data,
                                                   FileAccess access = FileAccess::Normal);

// Renames `from` to `to`, replacing `to` when it exists (C rename() on Windows refuses that).
[[nodiscard]] std::expected<void, std::string> replace_file(const std::string& from, const std::string& to);

// Deletes a file. A missing file is an error like any other; callers that do not care
// ignore it.
[[nodiscard]] std::expected<void, std::string> remove_file(const std::string& path);

// Creates the folder and any missing parents. An existing folder is success.
[[nodiscard]] std::expected<void, std::string> create_directories(const std::string& path);

// Creates one folder whose parent exists. An existing folder is success.
[[nodiscard]] std::expected<void, std::string> make_directory(const std::string& path);

bool exists(const std::string& path);
bool is_directory(const std::string& path);

// The size of a regular file; none when it is missing, unreadable or a folder.
std::optional<std::uint64_t> file_size(const std::string& path);

// The names in a folder (without "." and ".."), in the order the system lists them, at
// most `limit` of them. Entries whose name cannot be read are skipped without counting.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> list_directory(const std::string& path,
                                                                    std::size_t limit);

// A path from the root ("/x"; on Windows also "C:\x", "C:/x" and "\\server\share").
bool is_absolute_path(std::string_view path);

}  // namespace velmir::os
