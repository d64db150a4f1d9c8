// The notice's "Send anyway" and "Redact", and the composer rewrites of auto-redaction:
// decided on the main thread, carried out on a short-lived worker so that the hooks keep
// answering while the keys go in. Win32 only.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string_view>

#include "capture/agent_context.h"
#include "capture/redaction.h"
#include "desktop/window_protocol.h"
#include "os/thread_checker.h"
#include "surfaces/desktop.h"

namespace velmir::desktop {

// Wraps the choice handler: `act` runs only when the composer touched last (the buffer's
// current key) belongs to the foreground window, or, for a key without a window, when
// the window in front when the block card appeared (`block_owner`) is still in front.
// Otherwise the card is already gone and nothing happens.
std::function<void(int)> guard_notice_choice(std::function<capture::AgentContext*()> context,
                                             std::function<surfaces::WindowHandle()> block_owner,
                                             std::function<void(int)> act);

// Carries plans out on short-lived workers, one at a time; each reports back to the reply
// window (kChoiceDoneMessage, window_protocol.h). Lives as long as any worker it started.
class ChoiceWorker {
 public:
  // `reply_to`: the window that handles kChoiceDoneMessage and calls finish().
  explicit ChoiceWorker(HWND reply_to = nullptr) noexcept : reply_to_(reply_to) {}
  ChoiceWorker(const ChoiceWorker&) = delete;
  ChoiceWorker& operator=(const ChoiceWorker&) = delete;

  // Where workers report back. Main thread, before any choice.
  void set_reply_window(HWND reply_to) noexcept;

  // Whether a worker is carrying a plan out; a choice made meanwhile is refused.
  bool running() const noexcept { return running_.load(); }

  // Plans the choice and hands the plan to a worker. Main thread. Refused (nothing
  // changes) while another plan runs.
  void run_notice_choice(capture::AgentContext& ctx, int choice);

  // Hands an already made plan (auto-redaction's rewrite) to a worker. Main thread. While
  // another plan runs it is refused and its check disarmed: the composer stays
  // unconfirmed, so its sends are held back.
  void run_plan(capture::AgentContext& ctx, const capture::ChoicePlan& plan);

  // On kChoiceDoneMessage, main thread: what the worker saw goes to finish_plan.
  void finish(capture::AgentContext& ctx, LPARAM lparam, const std::function<void(std::string_view)>& err) noexcept;

 private:
  bool start(const capture::ChoicePlan& plan);

  HWND reply_to_ = nullptr;           // main thread writes once, before any choice
  std::atomic<bool> running_{false};  // set on the main thread, cleared there on finish
  os::ThreadChecker main_thread_;
};

}  // namespace velmir::desktop
