// Whether the control with the focus is a password box, as the keyboard hook needs it. The
// window system is asked for a new window, and for the first few keys after input that may
// move the focus inside one (Tab, a click, Enter, Escape, Alt): the hook sees a key before
// the application has handled the one before it, so the first answer after a move may
// still be about the control the focus left. Keys taken for the composer meanwhile are
// taken back once an answer finds the password box. Between moves no key costs a system
// call. The composer watch catches a focus moved by the application itself on its next
// pass.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "capture/buffer.h"
#include "surfaces/desktop.h"

namespace velmir::capture {

class PasswordFocus {
 public:
  // Keys after a move that still ask.
  static constexpr int kUnsettledKeys = 3;

  // Input that may move the focus; `before` is the composer as it stood after that input.
  void may_move(std::optional<KeystrokeBuffer::Saved> before);
  // For a key in `window`: whether it goes into a password box. When the answer comes
  // after keys were already taken for the composer, the composer is put back to `before`.
  bool is_password(surfaces::WindowHandle window, const std::function<bool()>& ask, KeystrokeBuffer& buffer);

 private:
  bool known_ = false;
  bool password_ = false;
  int unsettled_ = 0;
  surfaces::WindowHandle window_ = 0;
  std::optional<KeystrokeBuffer::Saved> before_;
};

// Keys after which the focus may sit in another control of the same window.
bool may_move_focus(std::uint32_t vk);

}  // namespace velmir::capture
