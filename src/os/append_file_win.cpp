/*
 * The Windows side of the same writes, with wide paths and unique_hfile handles; errors carry the
 * system's text for GetLastError. The rewrites open with no sharing and CREATE_ALWAYS, write, call
 * FlushFileBuffers and then close explicitly, so a failing close is still an error.
 * overwrite_if_unchanged shares the file and moves the file pointer itself, first to read back the
 * bytes at offset and then to write over them.
 */
#include <windows.h>

#include <algorithm>

#include "os/append_file.h"
#include "os/files.h"
#include "os/wide_win.h"
#include "os/win/handles.h"

namespace velmir::os {
namespace {

// WriteFile takes a DWORD length, so each call gets at most 1 << 30 bytes and the loop resumes
// after what was written. A call that writes nothing counts as a failure rather than repeating
// forever.
bool write_all(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, data.data(), chunk, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

}  // namespace

std::expected<std::uint64_t, AppendError> append_line(const std::string& path, std::string_view line, bool to_disk) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end of the file.
  win::unique_hfile f(CreateFileW(wide(path).c_str(), FILE_APPEND_DATA | GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return std::unexpected(AppendError{true, system_error_text(GetLastError())});
  std::string data;
  std::uint64_t start = 0;
  LARGE_INTEGER size{};
  // Moving the pointer to the last byte affects only this read: with append-only access the write
  // below still goes to the end.
  if (GetFileSizeEx(f.get(), &size) && size.QuadPart > 0) {
    start = static_cast<std::uint64_t>(size.QuadPart);
    LARGE_INTEGER at{};
    at.QuadPart = size.QuadPart - 1;
    char last = 0;
    DWORD got = 0;
    if (SetFilePointerEx(f.get(), at, nullptr, FILE_BEGIN) && ReadFile(f.get(), &last, 1, &got, nullptr) &&
        got == 1 && last != '\n') {
      data += '\n';
      ++start;
    }
  }
  data.append(line);
  data += '\n';
  if (!write_all(f.get(), data)) return std::unexpected(AppendError{false, system_error_text(GetLastError())});
  if (to_disk && !FlushFileBuffers(f.get())) return std::unexpected(AppendError{false, system_error_text(GetLastError())});
  // The handle is closed by unique_hfile when f leaves scope. start is the size read above, plus
  // one when a line feed was added.
  return start;
}

std::expected<bool, std::string> overwrite_if_unchanged(const std::string& path, std::uint64_t offset,
                                                        std::string_view expected, std::string_view replacement) {
  if (expected.size() != replacement.size()) return std::unexpected(std::string("lengths differ"));
  win::unique_hfile f(CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return std::unexpected(system_error_text(GetLastError()));
  // Pipes, consoles and other devices are refused, leaving only files on disk.
  if (GetFileType(f.get()) != FILE_TYPE_DISK) return std::unexpected(std::string("not a regular file"));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(f.get(), &size)) return std::unexpected(system_error_text(GetLastError()));
  // A file too short for the expected bytes counts as changed.
  if (static_cast<std::uint64_t>(size.QuadPart) < offset + expected.size()) return false;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  std::string there(expected.size(), '\0');
  std::size_t got = 0;
  if (!SetFilePointerEx(f.get(), at, nullptr, FILE_BEGIN)) return std::unexpected(system_error_text(GetLastError()));
  while (got < there.size()) {
    DWORD n = 0;
    // Each read is capped at 1 << 30 bytes so the length fits a DWORD.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(there.size() - got, 1u << 30));
    if (!ReadFile(f.get(), there.data() + got, want, &n, nullptr)) return std::unexpected(system_error_text(GetLastError()));
    // End of file before all bytes arrive means the file shrank since its size was read; this is
    // reported as changed, not as an error.
    if (n == 0) return false;
    got += n;
  }
  if (there != expected) return false;
  // The read advanced the pointer by the length, so it is set back to offset before writing.
  if (!SetFilePointerEx(f.get(), at, nullptr, FILE_BEGIN)) return std::unexpected(system_error_text(GetLastError()));
  if (!write_all(f.get(), replacement)) return std::unexpected(system_error_text(GetLastError()));
  if (!f.close()) return std::unexpected(system_error_text(GetLastError()));
  return true;
}

std::expected<void, std::string> write_new_file(const std::string& path, std::string_view data) {
  // Share mode 0 lets nobody else open the file while it is rewritten; CREATE_ALWAYS truncates an
  // existing one.
  win::unique_hfile f(CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return std::unexpected(system_error_text(GetLastError()));
  if (!write_all(f.get(), data) || !FlushFileBuffers(f.get())) return std::unexpected(system_error_text(GetLastError()));
  if (!f.close()) return std::unexpected(system_error_text(GetLastError()));
  return {};
}

std::expected<void, std::string> write_new_file(const std::string& path, std::string_view data,
                                                const std::string& source, std::uint64_t offset) {
  win::unique_hfile f(CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return std::unexpected(system_error_text(GetLastError()));
  if (!write_all(f.get(), data)) return std::unexpected(system_error_text(GetLastError()));
  for (;;) {
    // Copies the source in pieces of 1 << 20 bytes, advancing offset by each piece until
    // read_file_part reports no more.
    auto part = read_file_part(source, offset, 1 << 20);
    if (!part) return std::unexpected(source + ": " + part.error());
    if (!write_all(f.get(), part->data)) return std::unexpected(system_error_text(GetLastError()));
    offset += part->data.size();
    if (!part->more) break;
  }
  if (!FlushFileBuffers(f.get())) return std::unexpected(system_error_text(GetLastError()));
  if (!f.close()) return std::unexpected(system_error_text(GetLastError()));
  return {};
}

}  // namespace velmir::os
