/*
 * Holds the platform-independent bookkeeping for FileLock. held_ records whether this holder owns
 * the lock, so try_lock and unlock call the native functions only when the state changes. close
 * releases the lock before it closes the handle.
 */
#include "os/file_lock.h"

#include <thread>

namespace velmir::os {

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
  close_native(handle_);
  handle_ = -1;
}

bool FileLock::try_lock() {
  if (handle_ == -1) return false;
  if (held_) return true;
  held_ = try_lock_native(handle_);
  return held_;
}

bool FileLock::lock(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (try_lock()) return true;
    if (handle_ == -1 || std::chrono::steady_clock::now() >= deadline) return false;
    // lock polls try_lock every 5 ms until the deadline; a zero timeout makes a single attempt.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void FileLock::unlock() {
  if (handle_ == -1 || !held_) return;
  unlock_native(handle_);
  held_ = false;
}

}  // namespace velmir::os
