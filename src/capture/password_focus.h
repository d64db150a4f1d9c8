// Whether the control with the focus is a password box, as the keyboard hook needs it. The
// window system is asked for a new window, and after input that may move the focus inside
// one (Tab, a click, Enter, Escape, Alt) until the answer shows the focused control has
// changed (or a few keys have passed without a change): the hook sees a key before the
// application has handled the one before it, so the first answers after a move may still
// be about the control the focus left. Keys taken for the composer meanwhile are taken
// back once an answer finds a password box. Between moves no key costs a system call. The
// composer watch catches a focus moved by the application itself on its next pass.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "capture/buffer.h"
#include "surfaces/desktop.h"

namespace velmir::capture {

// The window system's answer: which control has the focus (0 for none) and whether it is a
// password box.
struct FocusedControl {
  std::uintptr_t control = 0;
  bool password = false;
};

class PasswordFocus {
 public:
  // Keys after a move that ask while the focused control stays the same.
  static constexpr int kMaxUnsettledAsks = 8;

  // Input that may move the focus; `before` is the composer as it stood after that input.
  void may_move(std::optional<KeystrokeBuffer::Saved> before);
  // The composer watch saw a password box where the last answer saw none (the application
  // moved the focus itself): the next key asks again.
  void recheck_if_not(bool password) {
    if (known_ && password && !password_) known_ = false;
  }
  // For a key in `window`: whether it goes into a password box. When the answer comes
  // after keys were already taken for the composer, the composer is put back to `before`.
  bool is_password(surfaces::WindowHandle window, const std::function<FocusedControl()>& ask,
                   KeystrokeBuffer& buffer);

 private:
  bool known_ = false;
  bool password_ = false;
  bool unsettled_ = false;
  int asks_left_ = 0;
  std::uintptr_t control_ = 0;     // the control of the last answer
  std::uintptr_t moved_from_ = 0;  // the control before the move
  surfaces::WindowHandle window_ = 0;
  std::optional<KeystrokeBuffer::Saved> before_;
};

// Keys after which the focus may sit in another control of the same window.
bool may_move_focus(std::uint32_t vk);

}  // namespace velmir::capture
