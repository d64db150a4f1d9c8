#include "runtime/session_watch.h"

#include <thread>

#include "os/process.h"
#include "storage/session.h"

namespace velmir::runtime {

std::optional<std::string> SessionWatch::who() const {
  std::lock_guard lock(mu_);
  return who_;
}

void SessionWatch::reload(const os::Env& env) {
  std::string warnings;
  bool unknown = false;
  const std::optional<storage::Session> s = storage::load_session(env, warnings, &unknown);
  // config.json is being rewritten: no news, and no sign-out.
  if (!unknown) set(s && !storage::needs_sign_in.load() ? std::optional<std::string>(s->email) : std::nullopt);
  std::function<void()> listener;
  {
    std::lock_guard lock(mu_);
    listener = on_reload_;
  }
  if (listener) listener();
}

void SessionWatch::set(std::optional<std::string> who) {
  std::lock_guard lock(mu_);
  signed_in_.store(who.has_value(), std::memory_order_release);
  who_ = std::move(who);
}

void SessionWatch::wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  woken_cv_.notify_all();
}

void SessionWatch::set_on_reload(std::function<void()> listener) {
  std::lock_guard lock(mu_);
  on_reload_ = std::move(listener);
}

void SessionWatch::wait(std::uint64_t seen_generation, std::chrono::milliseconds period) {
  // The generation is a plain atomic that clear_session moves without a signal: looked at
  // a few times a second while waiting for a wake-up.
  constexpr auto kGenerationLook = std::chrono::milliseconds(200);
  const auto until = std::chrono::steady_clock::now() + period;
  std::unique_lock lock(mu_);
  while (!woken_ && storage::session_generation.load() == seen_generation) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    woken_cv_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kGenerationLook, until - now));
  }
  woken_ = false;
}

SessionWatch& session_watch() {
  // Process lifetime: the watch thread is never joined.
  static SessionWatch* const watch = new SessionWatch;
  return *watch;
}

void start_session_watch(const os::Env& env, std::chrono::milliseconds period) {
  session_watch().reload(env);
  try {
    std::thread([&env, period] {
      os::set_current_thread_name("velmir-session");
      for (;;) {
        session_watch().wait(storage::session_generation.load(), period);
        try {
          session_watch().reload(env);
        } catch (...) {
        }
      }
    }).detach();
  } catch (...) {
    // No thread: the state read at start stands, and the tray's own changes still land.
  }
}

}  // namespace velmir::runtime
