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
  const std::optional<storage::Session> s = storage::load_session(env, warnings);
  set(s && !storage::needs_sign_in.load() ? std::optional<std::string>(s->email) : std::nullopt);
}

void SessionWatch::set(std::optional<std::string> who) {
  std::lock_guard lock(mu_);
  signed_in_.store(who.has_value(), std::memory_order_release);
  who_ = std::move(who);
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
      constexpr auto kGenerationPoll = std::chrono::milliseconds(200);
      std::uint64_t seen = storage::session_generation.load();
      auto waited = std::chrono::milliseconds(0);
      for (;;) {
        std::this_thread::sleep_for(kGenerationPoll);
        waited += kGenerationPoll;
        const std::uint64_t now = storage::session_generation.load();
        if (now == seen && waited < period) continue;
        seen = now;
        waited = std::chrono::milliseconds(0);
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
