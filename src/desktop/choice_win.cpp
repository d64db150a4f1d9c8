#include "desktop/choice.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

#include "capture/choice_guard.h"
#include "desktop/synthetic_input.h"
#include "desktop/watch.h"
#include "os/clock.h"
#include "os/win/handles.h"
#include "surfaces/guarded_ui_tree.h"

namespace velmir::desktop {

namespace {

struct Done {
  capture::ChoicePlan plan;
  capture::ChoiceResult result;
};

// The worker: its own apartment and UI tree, the keys and waits, then a word to the main
// thread. Nothing of the agent's state is touched here.
void carry_out(capture::ChoicePlan plan, HWND reply_to, std::atomic<bool>* running) noexcept {
  auto done = std::make_unique<Done>();
  try {
    done->plan = std::move(plan);
    os::win::ComApartment com(COINIT_APARTMENTTHREADED);
    std::string error;
    // Behind the watch's guard: each reading and setting of the composer ends within a
    // pass's budget (capture::carry_out_plan), and a provider that timed out once is not
    // asked again for this choice.
    std::unique_ptr<surfaces::UiTree> tree =
        com.ok() ? surfaces::guard_ui_tree(make_ui_automation_tree(error), [] { return os::steady_now(); })
                 : nullptr;
    capture::ChoiceEffects fx;
    fx.replay_enter = replay_enter;
    fx.type_text = type_text;
    fx.select_all_and_type = select_all_and_type;
    fx.erase_and_type = erase_and_type;
    fx.wait = [](std::chrono::milliseconds ms) { Sleep(static_cast<DWORD>(ms.count())); };
    fx.automation = tree.get();
    done->result = capture::carry_out_plan(done->plan, fx);
  } catch (...) {
    // What was done stays done; without a result nothing is confirmed.
    done->result = {};
  }
  if (PostMessageW(reply_to, kChoiceDoneMessage, 0, reinterpret_cast<LPARAM>(done.get()))) {
    done.release();
  } else {
    *running = false;  // nobody will finish it
  }
}

}  // namespace

std::function<void(int)> guard_notice_choice(std::function<capture::AgentContext*()> context,
                                             std::function<surfaces::WindowHandle()> block_owner,
                                             std::function<void(int)> act) {
  return [context = std::move(context), block_owner = std::move(block_owner), act = std::move(act)](int choice) {
    capture::AgentContext* ctx = context ? context() : nullptr;
    if (ctx == nullptr || !act) return;
    HWND fg = GetForegroundWindow();
    HWND root = fg != nullptr ? GetAncestor(fg, GA_ROOT) : nullptr;
    if (!capture::choice_may_act(ctx->buffer.current(), block_owner ? block_owner() : 0,
                                 reinterpret_cast<surfaces::WindowHandle>(root))) {
      return;
    }
    act(choice);
  };
}

void ChoiceWorker::set_reply_window(HWND reply_to) noexcept {
  VELMIR_CHECK_THREAD(main_thread_);
  reply_to_ = reply_to;
}

bool ChoiceWorker::start(const capture::ChoicePlan& plan) {
  VELMIR_CHECK_THREAD(main_thread_);
  if (plan.step == capture::ChoicePlan::Step::Nothing) return true;
  if (reply_to_ == nullptr) return false;
  running_ = true;
  try {
    std::thread(carry_out, plan, reply_to_, &running_).detach();
    return true;
  } catch (...) {
    running_ = false;
    return false;
  }
}

void ChoiceWorker::run_notice_choice(capture::AgentContext& ctx, int choice) {
  if (running_) return;  // one set of injected keys at a time
  const capture::ChoicePlan plan = capture::plan_notice_choice(&ctx, choice);
  if (!start(plan)) ctx.rewrite_check.reset();
}

void ChoiceWorker::run_plan(capture::AgentContext& ctx, const capture::ChoicePlan& plan) {
  if (running_ || !start(plan)) ctx.rewrite_check.reset();
}

void ChoiceWorker::finish(capture::AgentContext& ctx, LPARAM lparam,
                          const std::function<void(std::string_view)>& err) noexcept {
  std::unique_ptr<Done> done(reinterpret_cast<Done*>(lparam));
  running_ = false;
  if (!done) return;
  try {
    capture::finish_plan(ctx, done->plan, done->result, err);
  } catch (...) {
  }
}

}  // namespace velmir::desktop
