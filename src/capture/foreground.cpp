#include "capture/foreground.h"

#include <algorithm>

#include "capture/keys.h"

namespace velmir::capture {

void ForegroundFollower::followed(surfaces::WindowHandle window, surfaces::Instant now) {
  window_ = window;
  hearing_ = true;
  // Switches come in bursts (a dialog opens and takes the focus, a window closes and the
  // next one comes up); the events of a burst may still be on their way.
  may_move(now);
}

void ForegroundFollower::may_move(surfaces::Instant now) {
  needs_confirm_ = true;
  unsettled_until_ = std::max(unsettled_until_, now + kUnsettled);
}

void ForegroundFollower::confirmed(surfaces::WindowHandle window, surfaces::Instant now) {
  // A disagreement means a switch whose event has not arrived yet.
  if (window_ != window) {
    window_ = window;
    may_move(now);
  } else if (now >= unsettled_until_) {
    needs_confirm_ = false;
  }
  confirmed_at_ = now;
}

std::optional<surfaces::WindowHandle> ForegroundFollower::trusted(surfaces::Instant now) const {
  if (!window_ || !hearing_ || needs_confirm_ || now < unsettled_until_ || now - confirmed_at_ >= kTrustLifetime) {
    return std::nullopt;
  }
  return window_;
}

bool may_move_foreground(std::uint32_t key) {
  constexpr std::uint32_t kLeftWin = 0x5B, kRightWin = 0x5C, kLeftMenu = 0xA4, kRightMenu = 0xA5;
  switch (key) {
    case vk::Menu:
    case kLeftMenu:
    case kRightMenu:
    case kLeftWin:
    case kRightWin:
    case vk::Return:
    case vk::Escape:
      return true;
    default:
      return false;
  }
}

}  // namespace velmir::capture
