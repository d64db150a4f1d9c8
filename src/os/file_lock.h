// An exclusive lock on a lock file, honoured by every process of the user that opens the
// same path: flock on POSIX, LockFileEx on Windows. Each FileLock is a holder of its own,
// so two of them in one process exclude each other too, whichever threads use them. The
// system drops the lock when its holder's process ends, so a crash never leaves it held.
#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace velmir::os {

class FileLock {
 public:
  // Opens the lock file, creating it (owner-only on POSIX) when missing.
  static std::expected<FileLock, std::string> open(const std::string& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Takes the lock when it is free right now.
  [[nodiscard]] bool try_lock();
  // Waits at most `timeout` for it.
  [[nodiscard]] bool lock(std::chrono::milliseconds timeout);
  // Gives it up; harmless when not held.
  void unlock();
  bool held() const { return held_; }

 private:
  explicit FileLock(long long handle) : handle_(handle) {}
  void close();
  // The per-OS halves; the bookkeeping around them is shared.
  static bool try_lock_native(long long handle);
  static void unlock_native(long long handle);
  static void close_native(long long handle);
  long long handle_ = -1;  // HANDLE on Windows, a file descriptor elsewhere; -1 when empty
  bool held_ = false;
};

// Holds a lock for a scope.
class FileLockGuard {
 public:
  explicit FileLockGuard(FileLock& lock) : lock_(lock) {}
  FileLockGuard(const FileLockGuard&) = delete;
  FileLockGuard& operator=(const FileLockGuard&) = delete;
  ~FileLockGuard() { lock_.unlock(); }

 private:
  FileLock& lock_;
};

}  // namespace velmir::os
