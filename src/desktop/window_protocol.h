// The agent's window protocol: every window class it registers and every private message
// its windows answer. Other programs find the agent by these names (a second start, the
// installer, velmir --status) and the Python tests read this file for the values, so each
// entry stays on one line of the form
//   inline constexpr UINT kName = WM_APP + n;
//   inline constexpr wchar_t kName[] = L"...";
// and a value, once shipped, does not change.
#pragma once

#include <windows.h>

namespace velmir::desktop {

// The agent's hidden window: the composer watch's hand-over, the choice worker's report,
// velmir --status, a sign-in or sign-out by another process and the end of the session
// arrive here.
inline constexpr wchar_t kMainClass[] = L"VelmirAgentMain";
inline constexpr UINT kComposerTextMessage = WM_APP + 3;  // a text waits in the composer mailbox
// End the message loop. Nothing in this tree sends it (the tray's own quit is kTrayQuit);
// kept because it has shipped: an installer or an older version may still send it.
inline constexpr UINT kQuit = WM_APP + 4;
inline constexpr UINT kHookHealth = WM_APP + 9;           // re-installs << 32 | seconds unwatched
inline constexpr UINT kChoiceDoneMessage = WM_APP + 16;   // lParam: the worker's result
inline constexpr UINT kComposerReadingMessage = WM_APP + 17;  // wParam: the held send; lParam: its reading
inline constexpr UINT kSessionChangedMessage = WM_APP + 18;   // --sign-in or --sign-out changed the session

// The notice card; shown and hidden from any thread.
inline constexpr wchar_t kNoticeClass[] = L"VelmirNotice";
inline constexpr UINT kNoticeShowMessage = WM_APP + 1;
inline constexpr UINT kNoticeHideMessage = WM_APP + 2;
inline constexpr UINT kNoticeAccessiblePress = WM_APP + 4;  // wParam: the button a screen reader pressed

// The presence controller and its badges share one class.
inline constexpr wchar_t kPresenceClass[] = L"VelmirPresence";

// The clipboard listener's message-only window, on its own thread.
inline constexpr wchar_t kClipboardListenerClass[] = L"VelmirClipboardListener";

// The tray icon's window.
inline constexpr wchar_t kTrayClass[] = L"VelmirAgentTray";
inline constexpr UINT kTrayIconMessage = WM_APP + 1;     // from the shell: lParam is the mouse event
inline constexpr UINT kTraySecondStart = WM_APP + 2;     // another start of the agent in this session
inline constexpr UINT kTraySignInFinished = WM_APP + 3;  // wParam 1 signed in, 2 timed out, else failed
inline constexpr UINT kTrayQuit = WM_APP + 4;            // install and uninstall end the agent this way

}  // namespace velmir::desktop
