// Reading the composer of a held send: on a short-lived worker, so the hook thread never
// waits for another program, within a bound; the answer goes to the agent's window
// (kComposerReadingMessage). Win32 only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "capture/agent_context.h"

namespace velmir::desktop {

// How long a held send waits for its reading before it is judged on the buffer.
inline constexpr UINT kReadingBudgetMs = 600;
// Per message asked of the composer's window; two are asked (its length, its text).
inline constexpr UINT kReadingMessageTimeoutMs = 250;
// A composer longer than this (UTF-16 units) is not read through its window text.
inline constexpr LRESULT kReadingMaxUnits = 1 << 16;

// The focused control of `window`'s thread, read through WM_GETTEXT when it is a classic
// edit or rich-edit control; none for anything else, a password box, or no answer in time.
std::optional<std::string> read_edit_composer(HWND window) noexcept;

// Starts the worker for the held send: the edit control's text, else UI Automation's Value
// or Text pattern. Posts kComposerReadingMessage to `reply_to` with wParam the send's id
// and lParam a std::optional<std::string>* the receiver frees (take_reading). False when
// no worker could be started.
bool start_composer_reading(const capture::HeldSend& held, HWND reply_to) noexcept;

// The reading posted with the message; call exactly once per message.
std::optional<std::string> take_reading(LPARAM lparam) noexcept;

}  // namespace velmir::desktop
