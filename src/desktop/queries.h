// Questions about the desktop asked through the Windows API: the foreground window and its
// program, the processes and who started them, the clipboard, a credential prompt in front.
// Each is a plain function without state; every failure is an empty answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "capture/password_focus.h"
#include "surfaces/desktop.h"
#include "capture/attachments.h"
#include "surfaces/ui_tree.h"

namespace velmir::desktop {

using surfaces::ProcessId;
using surfaces::WindowHandle;

WindowHandle foreground_window() noexcept;
ProcessId window_process_id(WindowHandle window) noexcept;
std::optional<ProcessId> foreground_process_id();
std::optional<std::string> foreground_executable();
// Lowercase file name of the process's image (the part after the last "\" or "/").
std::optional<std::string> process_executable(ProcessId process_id);
surfaces::ProcessSnapshot process_snapshot();
bool process_is_running(ProcessId process_id) noexcept;

// The clipboard's text, up to the first zero or the end of the clipboard block, whichever
// comes first (another program may leave the text unterminated). None when it is longer
// than `limit` UTF-16 units; empty when there is no text or the clipboard is busy.
std::optional<std::string> clipboard_text(std::size_t limit);

// A credential prompt is in front (surfaces::is_credential_class of its class name).
bool is_credential_prompt();

// Whether the control with the focus in the thread (or in the window's thread) is a
// standard password box: GetGUIThreadInfo, then its class and style.
capture::FocusedControl thread_focused_control(unsigned long thread) noexcept;
bool focus_is_password_box(WindowHandle window) noexcept;

// The class name of a window (at most `units` UTF-16 units), empty on failure.
std::string window_class(WindowHandle window, int units = 256);

// A standard dialog read through its own child windows, for when UI Automation is not
// there: the title, each of its first 40 buttons (their texts as a screen reader gives
// them, without the "&" marks), and the first non-blank text of its first six edit boxes.
// Texts are asked for with a time limit, so a hung dialog costs at most that.
using capture::DialogButton;
using capture::DialogReading;
DialogReading read_dialog_windows(WindowHandle dialog);

}  // namespace velmir::desktop
