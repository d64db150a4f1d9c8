// The tray icon: a hidden kTrayClass window on the main thread with one notification-area
// icon, its menu and balloons. Its messages are window_protocol.h's kTray*. Win32 only.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <atomic>

#include "desktop/window_owner.h"
#include "desktop/window_protocol.h"
#include "ui/language.h"
#include "ui/tray.h"

namespace velmir::desktop {

class Tray final : public WindowOwner<Tray> {
 public:
  Tray() = default;
  // Takes the icon away.
  ~Tray();

  // Creates the window and the icon; false when the window cannot be made. `first_run`
  // starts the browser sign-in at once when nobody is signed in.
  [[nodiscard]] bool create(bool first_run);

  // The window's messages (main thread).
  LRESULT handle(HWND w, UINT msg, WPARAM wp, LPARAM lp);

 private:
  NOTIFYICONDATAW icon_data() const;
  void add_icon();
  void remove_icon();
  void update_tooltip();
  void show_balloon(const ui::Balloon& b);
  void start_sign_in();
  void show_menu();
  void on_refresh();

  // The window's thread only (window_thread_ checks).
  UINT taskbar_created_ = 0;
  bool icon_added_ = false;
  // Also read by the sign-in thread's hand-back.
  std::atomic<bool> sign_in_nudged_{false};
  std::atomic<bool> sign_in_running_{false};
  ui::Language language_ = ui::Language::English;  // the reader's, read by create()
};

}  // namespace velmir::desktop
