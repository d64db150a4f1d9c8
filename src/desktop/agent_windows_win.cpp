#include "desktop/agent_windows.h"

#include "desktop/composer_reading.h"

namespace velmir::desktop {

bool AgentWindow::create() {
  WNDCLASSEXW wc{};
  wc.lpszClassName = kMainClass;
  return WindowOwner::create(wc, 0, L"", WS_POPUP, 0, 0, 0, 0);
}

LRESULT AgentWindow::handle(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  VELMIR_CHECK_THREAD(window_thread_);
  switch (msg) {
    case kComposerTextMessage:
      if (handlers_.composer_text) handlers_.composer_text();
      return 0;
    case kChoiceDoneMessage:
      if (handlers_.choice_done) handlers_.choice_done(lp);
      return 0;
    case kComposerReadingMessage:
      if (handlers_.reading) {
        handlers_.reading(wp, lp);
      } else {
        (void)take_reading(lp);
      }
      return 0;
    case WM_TIMER:
      if (wp != kReadingTimer) break;
      KillTimer(w, kReadingTimer);
      if (handlers_.reading_late) handlers_.reading_late();
      return 0;
    case kQuit:
      PostQuitMessage(0);
      return 0;
    case kSessionChangedMessage:
      if (handlers_.session_changed) handlers_.session_changed();
      return 0;
    case kHookHealth:
      return handlers_.hook_health ? handlers_.hook_health() : 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The session ends without a WM_QUIT reaching the loop.
      if (wp != 0 && handlers_.session_end) handlers_.session_end();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace velmir::desktop
