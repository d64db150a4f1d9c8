// Which window is in front, as the input hooks know it without asking the window system
// on every key. Under Wine each GetForegroundWindow is a round trip to the Wine server
// that costs more than the rest of the hook together, so the hooks follow the front
// window through the system's foreground events and ask the system itself whenever the
// followed answer may be behind:
//   - until foreground events are seen to arrive at all (Wine 8 delivers none to the
//     agent's thread: there every event asks);
//   - after any change it heard of (a foreground event, a confirmation that disagreed, or
//     input that may move the front window: a button press, Alt or the Windows key, Enter
//     or Escape closing a dialog), until the system has agreed at least kUnsettled later:
//     a switch that raises no event of its own (a restore from the taskbar) follows input;
//   - when its last confirmation is older than kTrustLifetime, so that a missed event or a
//     reused window handle is found within that time;
//   - for the inputs that decide something (a send, a paste, a report): those always ask.
// Foreground events reach the hooks' thread through its message queue, behind the switch
// that caused them, so a key that arrives while the answer is settled was typed after the
// last switch the system reported.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "surfaces/catalog.h"
#include "surfaces/desktop.h"

namespace velmir::capture {

inline constexpr std::chrono::milliseconds kUnsettled{100};
inline constexpr std::chrono::milliseconds kTrustLifetime{1000};

class ForegroundFollower {
 public:
  // A foreground event: `window` came to the front.
  void followed(surfaces::WindowHandle window, surfaces::Instant now);
  // Input that may move the front window.
  void may_move(surfaces::Instant now);
  // The window system's own answer, read for an event.
  void confirmed(surfaces::WindowHandle window, surfaces::Instant now);
  // The followed window when it may answer for an event at `now`; none when the system
  // must be asked.
  std::optional<surfaces::WindowHandle> trusted(surfaces::Instant now) const;

 private:
  std::optional<surfaces::WindowHandle> window_;
  bool hearing_ = false;        // a foreground event has arrived
  bool needs_confirm_ = true;   // a change was heard of and the system has not agreed since
  surfaces::Instant unsettled_until_{};
  surfaces::Instant confirmed_at_{};
};

// Keys that may move the front window (Alt, the Windows keys, Enter and Escape, which
// close dialogs): the next keys ask the system until things settle.
bool may_move_foreground(std::uint32_t vk);

}  // namespace velmir::capture
