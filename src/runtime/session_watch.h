// Whether someone is signed in, kept in memory for the threads that may not touch the disk
// (the tray's callbacks). Reading the stored session decrypts it, and a disk or the
// protection service can stall; the "velmir-session" thread reads it instead: when the
// process's session_generation moves (a sign-in or sign-out here), when it is woken (a
// sign-in or sign-out in another process tells the agent's window), and every few seconds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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

  // Reads the stored session now (disk and decryption): never on the main thread. Then
  // runs the reload listener, so that the reporter's view follows at once.
  void reload(const os::Env& env);
  // Takes a state the caller knows for certain (the tray's own sign-out).
  void set(std::optional<std::string> who);
  // Has the watch thread read the session now; any thread, never waits.
  void wake();
  // Runs after every reload, on the thread that reloaded.
  void set_on_reload(std::function<void()> listener);

  // The watch thread's wait: until woken, the generation moves, or `period` passes.
  void wait(std::uint64_t seen_generation, std::chrono::milliseconds period);

 private:
  mutable std::mutex mu_;
  std::condition_variable woken_cv_;
  bool woken_ = false;
  std::optional<std::string> who_;
  std::function<void()> on_reload_;
  std::atomic<bool> signed_in_{false};
};

// The process's one watch, read from the main thread.
SessionWatch& session_watch();

// Reads the session once, then starts "velmir-session", which reads it again whenever
// session_generation moves, when woken, and at least every `period`. `env` must outlive
// the thread.
void start_session_watch(const os::Env& env, std::chrono::milliseconds period = std::chrono::seconds(5));

}  // namespace velmir::runtime
