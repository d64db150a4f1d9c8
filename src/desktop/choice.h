// The notice's "Send anyway" and "Redact" carried out on the real application: synthetic
// input marked with the agent's extra-information value, and UI Automation. Win32 only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "capture/agent_context.h"
#include "surfaces/ui_tree.h"

namespace velmir::desktop {

// Carried by every input event the agent injects.
inline constexpr unsigned long long kInjectedExtraInfo = 0x0C0A9120;

void replay_enter();
// UTF-16 units as Unicode key events, 64 units per SendInput call, 4 ms apart.
void type_text(const std::string& text);
// Ctrl+A, 20 ms, then type_text: replaces the composer's whole text.
void select_all_and_type(const std::string& text);

// The handler for set_choice_handler. `context` gives the main thread's AgentContext (or
// null); `automation` makes this thread's UI tree (null when UI Automation cannot be had).
// Nothing is done unless the held-back composer's window is still the foreground window.
std::function<void(int)> notice_choice_handler(
    std::function<capture::AgentContext*()> context,
    std::function<std::unique_ptr<surfaces::UiTree>()> automation);

}  // namespace velmir::desktop
