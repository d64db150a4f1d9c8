// The notice choice carried out on its worker: one at a time, and the main thread hears
// when it is done.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "capture/agent_context.h"
#include "capture/redaction.h"
#include "desktop/choice.h"
#include "front_window.h"
#include "ui/notice.h"

namespace velmir::desktop {
namespace {

capture::AgentContext* g_ctx = nullptr;
ChoiceWorker* g_worker = nullptr;
int g_done = 0;

LRESULT CALLBACK reply_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  if (msg == kChoiceDoneMessage) {
    if (g_ctx != nullptr) g_worker->finish(*g_ctx, lp, nullptr);
    ++g_done;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool pump_until_done(int count) {
  const ULONGLONG until = GetTickCount64() + 20000;
  while (g_done < count) {
    if (GetTickCount64() > until) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    pump_pending();
  }
  return true;
}

TEST(ChoiceWorker, ASecondChoiceWhileOneRunsIsRefused) {
  FrontWindow front(L"VelmirChoiceWorkerFront");
  WNDCLASSW wc{};
  wc.lpfnWndProc = reply_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VelmirChoiceWorkerReply";
  RegisterClassW(&wc);
  HWND reply = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(reply, nullptr);
  // Outlives any worker a failed assertion leaves running.
  static ChoiceWorker worker;
  worker.set_reply_window(reply);
  g_worker = &worker;

  capture::AgentContext ctx;
  g_ctx = &ctx;
  g_done = 0;
  const std::string key = "test.exe#" + std::to_string(reinterpret_cast<std::intptr_t>(front.hwnd));
  auto compose = [&](const std::string& text) {
    ctx.buffer.replace(key, text);
    ctx.buffer.rewrite_confirmed(key);
    ctx.buffer.touch(key);
  };

  compose("my ssn is 123-45-6789");
  worker.run_notice_choice(ctx, ui::kChoiceRedact);
  ASSERT_TRUE(worker.running());
  ASSERT_TRUE(ctx.rewrite_check);
  const auto first_keys = ctx.rewrite_check->keys;

  // Clicked again while the first is still typing (its end reaches this thread only when
  // it pumps): nothing is planned, nothing more is typed.
  compose("another prompt entirely, with 987-65-4321 in it");
  worker.run_notice_choice(ctx, ui::kChoiceRedact);
  ASSERT_TRUE(ctx.rewrite_check);
  EXPECT_EQ(ctx.rewrite_check->keys, first_keys) << "a second choice was planned while one ran";

  ASSERT_TRUE(pump_until_done(1));
  EXPECT_FALSE(worker.running());

  // Once the first has reported back, the next choice is taken.
  compose("another prompt entirely, with 987-65-4321 in it");
  worker.run_notice_choice(ctx, ui::kChoiceRedact);
  EXPECT_TRUE(worker.running());
  ASSERT_TRUE(ctx.rewrite_check);
  EXPECT_NE(ctx.rewrite_check->keys, first_keys);
  ASSERT_TRUE(pump_until_done(2));
  EXPECT_FALSE(worker.running());

  g_ctx = nullptr;
  DestroyWindow(reply);
}

}  // namespace
}  // namespace velmir::desktop
