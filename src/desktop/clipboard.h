// The clipboard's text for a paste, read off the hook thread. Reading the clipboard may
// wait: an application that renders its text only when asked (delayed rendering) is sent
// a message and answered at its own pace, and a low-level hook that waits on it is skipped
// by the system. "velmir-clipboard" listens for clipboard changes and reads each new text
// as it comes, keyed by the clipboard's sequence number; the hook takes that copy when its
// number is the clipboard's current one.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velmir::desktop {

// Starts the listener; false when it could not be started (every paste then reads directly).
bool start_clipboard_watch() noexcept;

// The clipboard text for a paste, as capture::HookEnv::clipboard_text gives it: the
// listener's copy when it is current; when the listener has not caught up with a change
// (a copy made a moment before the paste), a wait of at most `catch_up` for it; and
// after that, or without the listener, a direct read.
std::optional<std::string> clipboard_text_for_paste(std::chrono::milliseconds catch_up = std::chrono::milliseconds(100));

}  // namespace velmir::desktop
