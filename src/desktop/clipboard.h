// The clipboard's text for a paste, read off the hook thread. Reading the clipboard may
// wait: an application that renders its text only when asked (delayed rendering) is sent
// a message and answered at its own pace, and a low-level hook that waits on it is skipped
// by the system. "velmir-clipboard" listens for clipboard changes and reads each new text
// as it comes, keyed by the clipboard's sequence number; the hook takes that copy when its
// number is the clipboard's current one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace velmir::desktop {

class ClipboardWatch {
 public:
  ClipboardWatch() = default;
  ClipboardWatch(const ClipboardWatch&) = delete;
  ClipboardWatch& operator=(const ClipboardWatch&) = delete;

  // Starts the listener; false when it could not be started (every paste then reads
  // directly). The listener is never joined: a started watch lives as long as the process.
  bool start() noexcept;

  // The clipboard text for a paste, as capture::HookEnv::clipboard_text gives it: the
  // listener's copy when it is current; when the listener has not caught up with a change
  // (a copy made a moment before the paste), a wait of at most `catch_up` for it; and
  // after that, or without the listener, a direct read.
  std::optional<std::string> text_for_paste(std::chrono::milliseconds catch_up = std::chrono::milliseconds(100));

  // The listener's side: a text read when the clipboard changed, and that it runs.
  void publish(std::uint32_t sequence, std::optional<std::string> text);
  void set_running();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::uint32_t sequence_ = 0;
  std::optional<std::string> text_;
  bool running_ = false;
};

}  // namespace velmir::desktop
