// A lock shared by every process of the current user. On Windows it is a named mutex
// (a "Local\" name is per logon session); elsewhere an flock'ed file in `lock_dir` named
// after the part of the name behind its last backslash, so the same rule holds.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmir::os {

class NamedMutex {
 public:
  // Opens the lock, creating it when no process has it yet; nothing when the system
  // refuses (the caller then goes on without it).
  static std::optional<NamedMutex> open(std::string_view name, const std::string& lock_dir);

  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&&) = delete;
  NamedMutex(const NamedMutex&) = delete;
  ~NamedMutex();

  // Waits at most `timeout`. True when this process now holds the lock (on Windows also
  // when its previous owner ended without releasing it).
  bool wait(std::chrono::milliseconds timeout);
  // Gives the lock up; harmless when it is not held.
  void release();

 private:
  explicit NamedMutex(long long handle) : handle_(handle) {}
  // The per-OS halves; the bookkeeping around them is shared.
  static bool acquire_native(long long handle, std::chrono::milliseconds timeout);
  static void release_native(long long handle);
  static void close_native(long long handle);
  long long handle_;  // HANDLE on Windows, a file descriptor elsewhere; -1 when moved from
  bool held_ = false;
};

}  // namespace velmir::os
