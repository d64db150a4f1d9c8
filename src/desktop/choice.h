// The notice's "Send anyway" and "Redact", and the composer rewrites of auto-redaction:
// decided on the main thread, carried out on a short-lived worker so that the hooks keep
// answering while the keys go in. Win32 only.
#pragma once

#include <windows.h>

#include <functional>
#include <string_view>

#include "capture/agent_context.h"
#include "capture/redaction.h"

namespace velmir::desktop {

// Posted to the agent's main window when a worker has carried its plan out.
inline constexpr UINT kChoiceDoneMessage = WM_APP + 16;

// Wraps the choice handler: `act` runs only when the composer touched last (the buffer's
// current key) belongs to the foreground window, or, for a key without a window, when
// the window in front when the block card appeared is still in front. Otherwise the card
// is already gone and nothing happens.
std::function<void(int)> guard_notice_choice(std::function<capture::AgentContext*()> context,
                                             std::function<void(int)> act);

// Where workers report back (the window that handles kChoiceDoneMessage). Main thread.
void set_choice_window(HWND main_window) noexcept;

// Whether a worker is carrying a plan out; a choice made meanwhile is refused.
bool choice_running() noexcept;

// Plans the choice and hands the plan to a worker. Main thread. Refused (nothing changes)
// while another plan runs.
void run_notice_choice(capture::AgentContext& ctx, int choice);

// Hands an already made plan (auto-redaction's rewrite) to a worker. Main thread. While
// another plan runs it is refused and its check disarmed: the composer stays unconfirmed,
// so its sends are held back.
void run_plan(capture::AgentContext& ctx, const capture::ChoicePlan& plan);

// On kChoiceDoneMessage, main thread: what the worker saw goes to finish_plan.
void finish_choice(capture::AgentContext& ctx, LPARAM lparam,
                   const std::function<void(std::string_view)>& err) noexcept;

}  // namespace velmir::desktop
