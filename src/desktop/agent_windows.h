// The agent's own hidden window (kMainClass): the composer watch's hand-over, the choice
// worker's report, velmir --status and the end of the session arrive here whether or not
// the notice card exists. Each message goes to the handler the run loop gives for it.
// Win32 only.
#pragma once

#include <windows.h>

#include <functional>

#include "desktop/window_owner.h"
#include "desktop/window_protocol.h"

namespace velmir::desktop {

class AgentWindow final : public WindowOwner<AgentWindow> {
 public:
  struct Handlers {
    std::function<void()> composer_text;      // kComposerTextMessage
    std::function<void(LPARAM)> choice_done;  // kChoiceDoneMessage; takes the worker's result
    // kComposerReadingMessage: the held send's id and its reading (take_reading).
    std::function<void(WPARAM, LPARAM)> reading;
    std::function<void()> reading_late;       // the held send's reading took too long
    std::function<LRESULT()> hook_health;     // kHookHealth: its answer
    std::function<void()> session_end;        // WM_ENDSESSION for an ending session
    std::function<void()> session_changed;    // kSessionChangedMessage
  };

  explicit AgentWindow(Handlers handlers) : handlers_(std::move(handlers)) {}

  // Registers the class and creates the hidden window on the calling (main) thread.
  [[nodiscard]] bool create();

  // The window's messages (main thread). kQuit ends the thread's message loop.
  LRESULT handle(HWND w, UINT msg, WPARAM wp, LPARAM lp);

  // The timer a held send's reading runs against (reading_late when it fires).
  static constexpr UINT_PTR kReadingTimer = 1;

 private:
  const Handlers handlers_;
};

}  // namespace velmir::desktop
