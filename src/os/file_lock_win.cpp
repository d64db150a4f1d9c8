#include <windows.h>

#include <thread>

#include "os/file_lock.h"
#include "os/files.h"
#include "os/wide_win.h"

namespace velmir::os {
namespace {

HANDLE as_handle(long long h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }

}  // namespace

std::expected<FileLock, std::string> FileLock::open(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(system_error_text(GetLastError()));
  return FileLock(static_cast<long long>(reinterpret_cast<intptr_t>(h)));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_), held_(other.held_) {
  other.handle_ = -1;
  other.held_ = false;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    held_ = other.held_;
    other.handle_ = -1;
    other.held_ = false;
  }
  return *this;
}

FileLock::~FileLock() { close(); }

void FileLock::close() {
  if (handle_ == -1) return;
  unlock();
  CloseHandle(as_handle(handle_));
  handle_ = -1;
}

bool FileLock::try_lock() {
  if (handle_ == -1) return false;
  if (held_) return true;
  // The first byte stands for the whole file; a lock past the end of a file is allowed.
  OVERLAPPED at{};
  if (LockFileEx(as_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    held_ = true;
  }
  return held_;
}

bool FileLock::lock(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (try_lock()) return true;
    if (handle_ == -1 || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void FileLock::unlock() {
  if (handle_ == -1 || !held_) return;
  OVERLAPPED at{};
  UnlockFileEx(as_handle(handle_), 0, 1, 0, &at);
  held_ = false;
}

}  // namespace velmir::os
