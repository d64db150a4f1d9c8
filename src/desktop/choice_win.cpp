#include "desktop/choice.h"

#include <windows.h>

#include "capture/choice_guard.h"
#include "desktop/notice_window.h"

namespace velmir::desktop {

std::function<void(int)> guard_notice_choice(std::function<capture::AgentContext*()> context,
                                             std::function<void(int)> act) {
  return [context = std::move(context), act = std::move(act)](int choice) {
    capture::AgentContext* ctx = context ? context() : nullptr;
    if (ctx == nullptr || !act) return;
    HWND fg = GetForegroundWindow();
    HWND root = fg != nullptr ? GetAncestor(fg, GA_ROOT) : nullptr;
    if (!capture::choice_may_act(ctx->buffer.current(), block_owner_window(),
                                 reinterpret_cast<surfaces::WindowHandle>(root))) {
      return;
    }
    act(choice);
  };
}

}  // namespace velmir::desktop
