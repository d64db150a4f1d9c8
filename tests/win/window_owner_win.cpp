// The agent's windows as objects: each finds its owner on every message, by the class
// name the window protocol gives, answers through the owner's handler, survives a handler
// that throws, and goes when its owner goes.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <utility>

#include "desktop/agent_windows.h"
#include "desktop/notice_window.h"
#include "desktop/window_protocol.h"
#include "front_window.h"
#include "ui/notice_preview.h"

namespace velmir::desktop {
namespace {

// Dispatches this thread's messages until `done` holds, for at most 10 s.
template <class Done>
bool pump_until(Done done) {
  const ULONGLONG until = GetTickCount64() + 10000;
  while (!done()) {
    if (GetTickCount64() > until) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    pump_pending();
  }
  return true;
}

TEST(WindowOwner, TheAgentWindowRoutesItsMessagesToItsOwnerUntilTheOwnerGoes) {
  int texts = 0;
  LPARAM choice = 0;
  bool throw_once = true;
  HWND found = nullptr;
  {
    AgentWindow window(AgentWindow::Handlers{
        .composer_text =
            [&] {
              if (std::exchange(throw_once, false)) throw std::runtime_error("handler failed");
              ++texts;
            },
        .choice_done = [&](LPARAM lp) { choice = lp; },
        .reading = nullptr,
        .reading_late = nullptr,
        .hook_health = [] { return LRESULT{0x300000007}; },
        .session_end = nullptr,
        .session_changed = nullptr,
    });
    EXPECT_EQ(window.hwnd(), nullptr);
    ASSERT_TRUE(window.create());
    found = FindWindowW(kMainClass, nullptr);
    EXPECT_EQ(found, window.hwnd()) << "other programs find the agent by this class";

    // A handler that throws: the message gets the default answer and the window stays.
    EXPECT_EQ(SendMessageW(found, kComposerTextMessage, 0, 0), 0);
    EXPECT_TRUE(IsWindow(found));

    ASSERT_TRUE(PostMessageW(found, kComposerTextMessage, 0, 0));
    ASSERT_TRUE(PostMessageW(found, kChoiceDoneMessage, 0, 42));
    ASSERT_TRUE(pump_until([&] { return texts == 1 && choice == 42; }));
    EXPECT_EQ(SendMessageW(found, kHookHealth, 0, 0), LRESULT{0x300000007});
    // No handler for the session's end: nothing to do, and nothing breaks.
    EXPECT_EQ(SendMessageW(found, WM_ENDSESSION, TRUE, 0), 0);
  }
  EXPECT_FALSE(IsWindow(found)) << "the window outlived its owner";
  EXPECT_EQ(FindWindowW(kMainClass, nullptr), nullptr);
}

TEST(WindowOwner, AWindowDestroyedFromOutsideLeavesItsOwnerWindowless) {
  int texts = 0;
  AgentWindow::Handlers handlers;
  handlers.composer_text = [&] { ++texts; };
  AgentWindow window(std::move(handlers));
  ASSERT_TRUE(window.create());
  const HWND w = window.hwnd();
  ASSERT_TRUE(DestroyWindow(w));
  EXPECT_EQ(window.hwnd(), nullptr);
  EXPECT_FALSE(PostMessageW(w, kComposerTextMessage, 0, 0));
  // Made again, the owner answers on its new window.
  ASSERT_TRUE(window.create());
  ASSERT_NE(window.hwnd(), nullptr);
  EXPECT_EQ(SendMessageW(window.hwnd(), kComposerTextMessage, 0, 0), 0);
  EXPECT_EQ(texts, 1);
}

TEST(WindowOwner, TheNoticeCardShowsAndHidesThroughItsOwnMessages) {
  FrontWindow front(L"VelmirOwnerFront");
  NoticeCard card;
  EXPECT_EQ(card.window(), 0u);
  ASSERT_TRUE(card.create());
  EXPECT_EQ(FindWindowW(kNoticeClass, nullptr), card.hwnd());
  EXPECT_EQ(card.window(), reinterpret_cast<surfaces::WindowHandle>(card.hwnd()));

  // Shown from another thread, as the composer watch does; the card's own thread shows it.
  const ui::Notice block = ui::notice_preview_samples()[1];
  ASSERT_EQ(block.variant, ui::NoticeVariant::NotSent);
  std::thread([&] { card.show(block); }).join();
  ASSERT_TRUE(pump_until([&] { return card.shown(); }));
  EXPECT_TRUE(IsWindowVisible(card.hwnd()));
  EXPECT_EQ(card.block_owner(), reinterpret_cast<surfaces::WindowHandle>(front.hwnd))
      << "a block card remembers the window it held back";
  ASSERT_TRUE(pump_until([&] { return card.last_paint_time().count() > 0; }));

  card.hide();
  ASSERT_TRUE(pump_until([&] { return !card.shown(); }));
  EXPECT_FALSE(IsWindowVisible(card.hwnd()));
}

}  // namespace
}  // namespace velmir::desktop
