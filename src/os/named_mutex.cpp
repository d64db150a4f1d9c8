/*
 * Keeps the platform-neutral bookkeeping of NamedMutex. It records whether this object holds the
 * lock around the per-OS native calls, and releases a held lock before the handle is closed.
 */
#include "os/named_mutex.h"

namespace velmir::os {

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : handle_(other.handle_), held_(other.held_) {
  other.handle_ = -1;
  other.held_ = false;
}

NamedMutex::~NamedMutex() {
  if (handle_ == -1) return;
  release();
  close_native(handle_);
}

bool NamedMutex::wait(std::chrono::milliseconds timeout) {
  if (handle_ == -1) return false;
  // A failed wait leaves held_ unchanged, so a process that already holds the lock still gets
  // true.
  if (acquire_native(handle_, timeout)) held_ = true;
  return held_;
}

void NamedMutex::release() {
  if (handle_ == -1 || !held_) return;
  release_native(handle_);
  held_ = false;
}

}  // namespace velmir::os
