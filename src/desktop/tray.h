// The tray icon: a hidden "VelmirAgentTray" window on the main thread with one
// notification-area icon, its menu and balloons. Win32 only.
#pragma once

namespace velmir::desktop {

inline constexpr unsigned kTrayIconMessage = 0x8001;      // WM_APP + 1, from the shell
inline constexpr unsigned kTraySecondStart = 0x8002;      // WM_APP + 2, a second agent
inline constexpr unsigned kTraySignInFinished = 0x8003;   // WM_APP + 3, wParam 1/2/other
inline constexpr unsigned kTrayQuit = 0x8004;             // WM_APP + 4, install and uninstall

// Creates the window and the icon; false when the window cannot be made. `first_run`
// starts the browser sign-in at once when nobody is signed in.
[[nodiscard]] bool create_tray(bool first_run);

}  // namespace velmir::desktop
