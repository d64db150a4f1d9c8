/*
 * Windows versions of the file helpers. They read a bounded slice of a disk file, and they replace
 * a file's contents by writing a uniquely named temporary, flushing it and moving it over the
 * target. The rest are thin wrappers for rename, delete, directory creation, attribute queries and
 * directory listing. UTF-8 paths pass through wide() before each wide-character call, and failures
 * come back as the system's text for the error code. A process-wide atomic counter and the process
 * id keep temporary names apart between threads and processes.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "os/files.h"
#include "os/wide_win.h"
#include "os/win/handles.h"

namespace velmir::os {
namespace {

std::string last_error() { return system_error_text(GetLastError()); }

// Shared by every write_file_atomic call; atomic so concurrent writers in one process draw
// distinct name suffixes.
std::atomic<unsigned> temp_counter{0};

}  // namespace

std::string system_error_text(unsigned long code) { return win::win32_error_text(static_cast<DWORD>(code)); }

std::expected<FilePart, std::string> read_file_part(const std::string& path, std::uint64_t offset,
                                                    std::size_t max_bytes) {
  const win::unique_hfile f(CreateFileW(wide(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return std::unexpected(last_error());
  // Pipes, consoles and devices are not files to read whole.
  if (GetFileType(f.get()) != FILE_TYPE_DISK) return std::unexpected("not a regular file");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(f.get(), &info)) return std::unexpected(last_error());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::unexpected(system_error_text(ERROR_DIRECTORY));
  // High and low halves combine, e.g. high 1 and low 5 give 4294967301.
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  FilePart part;
  // An offset at or past the end yields an empty part rather than an error.
  if (offset >= size) return part;
  // Reserves no more than max_bytes, however large the remaining file is.
  part.data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, max_bytes)));
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(f.get(), at, nullptr, FILE_BEGIN)) return std::unexpected(last_error());
  char buf[65536];
  // One byte past the cap tells whether the file goes on (it may have grown meanwhile).
  while (part.data.size() <= max_bytes) {
    // With max_bytes 100 the first read asks for 101 bytes; the loop stops once 101 are held, and
    // the surplus byte is trimmed below and sets more.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(sizeof buf, max_bytes + 1 - part.data.size()));
    DWORD got = 0;
    if (!ReadFile(f.get(), buf, want, &got, nullptr)) return std::unexpected(last_error());
    // A successful read of zero bytes means end of file.
    if (got == 0) break;
    part.data.append(buf, got);
  }
  if (part.data.size() > max_bytes) {
    part.data.resize(max_bytes);
    part.more = true;
  }
  return part;
}

std::expected<void, std::string> write_file_atomic(const std::string& path, std::string_view data,
                                                   FileAccess) {
  std::wstring tmp;
  win::unique_hfile f;
  DWORD err = ERROR_SUCCESS;
  // CREATE_NEW with no sharing never opens an existing file; only a name clash moves on to the
  // next suffix, up to 16 names, and any other error stops at once and is reported.
  for (int attempt = 0; attempt < 16 && !f; ++attempt) {
    tmp = wide(path + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(temp_counter++) +
               ".tmp");
    f.reset(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) {
      err = GetLastError();
      if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) break;
    }
  }
  if (!f) return std::unexpected(system_error_text(err));

  // Closes the handle before deleting, since the temporary was opened without delete sharing.
  auto fail = [&tmp, &f](DWORD code) -> std::expected<void, std::string> {
    f.reset();
    DeleteFileW(tmp.c_str());
    return std::unexpected(system_error_text(code));
  };
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    // At most 1 MiB (1048576 bytes) per call keeps the count within a DWORD; partial writes
    // advance by what was actually written.
    const DWORD chunk = static_cast<DWORD>(left > (1u << 20) ? (1u << 20) : left);
    DWORD done = 0;
    if (!WriteFile(f.get(), p, chunk, &done, nullptr)) return fail(GetLastError());
    p += done;
    left -= done;
  }
  // Flushed and closed before the move, so the target name only ever points at complete data.
  if (!FlushFileBuffers(f.get())) return fail(GetLastError());
  if (!f.close()) return fail(GetLastError());
  if (!MoveFileExW(tmp.c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(GetLastError());
  }
  return {};
}

std::expected<void, std::string> replace_file(const std::string& from, const std::string& to) {
  if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(last_error());
  }
  return {};
}

std::expected<void, std::string> remove_file(const std::string& path) {
  if (!DeleteFileW(wide(path).c_str())) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::string> make_directory(const std::string& path) {
  if (!CreateDirectoryW(wide(path).c_str(), nullptr)) {
    const DWORD err = GetLastError();
    // An existing directory counts as success; an existing file of that name still returns the
    // error.
    if (err == ERROR_ALREADY_EXISTS && is_directory(path)) return {};
    return std::unexpected(system_error_text(err));
  }
  return {};
}

bool exists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(const std::string& path) {
  const DWORD a = GetFileAttributesW(wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::uint64_t> file_size(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  // A directory reports no size.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::expected<std::vector<std::string>, std::string> list_directory(const std::string& path,
                                                                    std::size_t limit) {
  WIN32_FIND_DATAW found{};
  // Find handles are closed by FindClose, not CloseHandle, so UniqueResource gets its own traits.
  struct FindTraits {
    using type = HANDLE;
    static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool close(type h) noexcept { return FindClose(h) != 0; }
  };
  const win::UniqueResource<FindTraits> find(FindFirstFileW(wide(join_path(path, "*")).c_str(), &found));
  if (!find) return std::unexpected(last_error());
  std::vector<std::string> names;
  bool more = true;
  // Collects at most limit names, skipping "." and ".." without counting them; a failing
  // FindNextFileW, including at the end of the listing, ends the list without an error.
  while (more && names.size() < limit) {
    const std::string name = text::utf16_to_utf8(reinterpret_cast<const char16_t*>(found.cFileName));
    if (name != "." && name != "..") names.push_back(name);
    more = FindNextFileW(find.get(), &found) != 0;
  }
  return names;
}

}  // namespace velmir::os
