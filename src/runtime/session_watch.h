// Whether someone is signed in, kept in memory for the threads that may not touch the disk
// (the hooks' report hand-off, the tray's callbacks). Reading the stored session decrypts
// it, and a disk or the protection service can stall; the "velmir-session" thread reads
// it instead: when the process's session_generation moves (a sign-in or sign-out here)
// and every few seconds, for a sign-in or sign-out made by another process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "os/env.h"

namespace velmir::runtime {

class SessionWatch {
 public:
  // Signed in: a session is stored, it belongs to this account, and nothing in this process
  // has marked it unusable since.
  bool signed_in() const noexcept { return signed_in_.load(std::memory_order_acquire); }
  // The signed-in account's e-mail; none when no one is signed in.
  std::optional<std::string> who() const;

  // Reads the stored session now (disk and decryption): never on the main thread.
  void reload(const os::Env& env);
  // Takes a state the caller knows for certain (the tray's own sign-out).
  void set(std::optional<std::string> who);

 private:
  mutable std::mutex mu_;
  std::optional<std::string> who_;
  std::atomic<bool> signed_in_{false};
};

// The process's one watch, read from the main thread.
SessionWatch& session_watch();

// Reads the session once, then starts "velmir-session", which reads it again whenever
// session_generation moves and at least every `period`. `env` must outlive the thread.
void start_session_watch(const os::Env& env, std::chrono::milliseconds period = std::chrono::seconds(5));

}  // namespace velmir::runtime
