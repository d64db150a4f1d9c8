// The notice card window ("VelmirNotice"): created on the main thread, shown and hidden
// from any thread through private messages, and the main thread's mailbox for the
// composer watch. Win32 only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "surfaces/desktop.h"
#include "ui/notice.h"

namespace velmir::desktop {

inline constexpr unsigned kNoticeShowMessage = 0x8001;          // WM_APP + 1
inline constexpr unsigned kNoticeHideMessage = 0x8002;          // WM_APP + 2
inline constexpr unsigned kNoticeComposerWorkMessage = 0x8003;  // WM_APP + 3

// Registers the class and creates the hidden card on the calling (main) thread. False when
// the window could not be made; show_notice then changes the content but shows nothing.
[[nodiscard]] bool create_notice_window();

// Any thread: replaces the content (unless a block card still waiting keeps its place
// against a lesser notice) and asks the window to show itself.
void show_notice(const ui::Notice& notice);
// Any thread: asks the window to hide. The content stays.
void hide_notice();

// The handler for "Send anyway" (0) and "Redact" (1), called on the main thread after the
// card has hidden itself, with the choice-handler lock held.
void set_choice_handler(std::function<void(int)> handler);

// The main-thread work that message 0x8003 stands for (the composer watch's mailbox).
void set_composer_work_handler(std::function<void()> handler);

// The card's window, or 0 before it exists; other threads post 0x8003 to it.
surfaces::WindowHandle notice_window();

// The foreground window when the last card appeared if that card was a block (the window
// of the held-back composer), otherwise 0.
surfaces::WindowHandle block_owner_window();

struct FontFace {
  std::string face;
  bool first_choice = false;
};
// The first installed face of "Segoe UI Variable Text", "Segoe UI", "Tahoma"; "Tahoma"
// when none is.
FontFace pick_font_face();

// Whether the card is on screen, and how long the last paint took (measurements, tests).
bool notice_shown();
std::chrono::nanoseconds last_notice_paint_time();

}  // namespace velmir::desktop
