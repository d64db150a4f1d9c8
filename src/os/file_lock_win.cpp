/*
 * Implements the Windows halves of FileLock as a byte-range lock on the file's first byte, taken
 * and released through LockFileEx and UnlockFileEx.
 */
#include <windows.h>

#include "os/file_lock.h"
#include "os/files.h"
#include "os/wide_win.h"

namespace velmir::os {
namespace {

HANDLE as_handle(long long h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }

}  // namespace

std::expected<FileLock, std::string> FileLock::open(const std::string& path) {
  // OPEN_ALWAYS creates the file when it is missing; sharing every mode, delete included, lets
  // other processes open the same lock file while this handle stays open.
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(system_error_text(GetLastError()));
  return FileLock(static_cast<long long>(reinterpret_cast<intptr_t>(h)));
}

bool FileLock::try_lock_native(long long handle) {
  // The first byte stands for the whole file; a lock past the end of a file is allowed.
  OVERLAPPED at{};
  return LockFileEx(as_handle(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

void FileLock::unlock_native(long long handle) {
  OVERLAPPED at{};
  UnlockFileEx(as_handle(handle), 0, 1, 0, &at);
}

void FileLock::close_native(long long handle) { CloseHandle(as_handle(handle)); }

}  // namespace velmir::os
