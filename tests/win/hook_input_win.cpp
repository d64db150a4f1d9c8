// Real input through the real keyboard hook: what other programs inject, and modifiers held
// in an application whose keys this thread never receives.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/keys.h"
#include "desktop/hooks.h"
#include "front_window.h"

namespace velmir::desktop {
namespace {

// Pumps this thread's messages (the hook calls arrive in them) until `done` or 10 s.
bool pump_until(const std::function<bool()>& done) {
  const ULONGLONG until = GetTickCount64() + 10000;
  while (!done()) {
    if (GetTickCount64() > until) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    pump_pending();
  }
  return true;
}

struct KeyboardHook {
  HHOOK h = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook_proc, nullptr, 0);
  ~KeyboardHook() { UnhookWindowsHookEx(h); }
};

INPUT key(WORD vk, bool up, ULONG_PTR mark) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  in.ki.dwExtraInfo = mark;
  return in;
}

void type(const std::vector<WORD>& keys, ULONG_PTR mark) {
  std::vector<INPUT> in;
  for (WORD vk : keys) {
    in.push_back(key(vk, false, mark));
    in.push_back(key(vk, true, mark));
  }
  SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

const std::vector<WORD> kSsn = {'1', '2', '3', VK_OEM_MINUS, '4', '5', VK_OEM_MINUS, '6', '7', '8', '9'};

// Another program that marks its keys as the agent's (the value once fixed in the agent)
// is typing like anyone else: its number is recorded and its Enter held back.
TEST(InjectedInput, OnlyTheAgentsOwnRunMarkIsPassedOver) {
  FrontWindow front(L"VelmirInjectedComposer");
  ASSERT_EQ(GetForegroundWindow(), front.hwnd);
  struct Case {
    const char* what;
    ULONG_PTR mark;
    bool recorded;
  };
  constexpr ULONG_PTR kOldFixedMark = 0x0C0A9120;
  for (const Case& c : {Case{"another program with the old fixed mark", kOldFixedMark, true},
                        Case{"another program, unmarked", 0, true},
                        Case{"the agent itself", capture::agent_input_mark(), false}}) {
    WatchedFront watched(front.hwnd);
    const KeyboardHook hook;
    ASSERT_NE(hook.h, nullptr);
    type(kSsn, c.mark);
    type({'X'}, 0);  // a plain key after them: once it is in, the marked ones have passed
    ASSERT_TRUE(pump_until([&] { return !watched.ctx.buffer.text_of(watched.key).empty() &&
                                        watched.ctx.buffer.text_of(watched.key).back() == 'x'; }))
        << c.what << ": " << watched.ctx.buffer.text_of(watched.key);
    EXPECT_EQ(watched.ctx.buffer.text_of(watched.key), c.recorded ? "123-45-6789x" : "x") << c.what;
  }
  EXPECT_NE(capture::agent_input_mark(), kOldFixedMark);
  EXPECT_NE(capture::agent_input_mark(), 0u);
}

// The application in front runs on another thread, as it always does for the agent: that
// thread gets the key messages, this one only the hook calls. Ctrl+V there is a paste.
TEST(Modifiers, CtrlVInAnotherThreadsWindowIsAPaste) {
  std::atomic<HWND> hwnd{nullptr};
  std::atomic<bool> stop{false};
  std::thread app([&] {
    FrontWindow front(L"VelmirOtherThreadComposer");
    hwnd = front.hwnd;
    while (!stop) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      pump_pending();
    }
  });
  ASSERT_TRUE(pump_until([&] { return hwnd.load() != nullptr && GetForegroundWindow() == hwnd.load(); }));

  WatchedFront watched(hwnd.load());
  int clipboard_reads = 0;
  watched.state.env.clipboard_text = [&] {
    ++clipboard_reads;
    return std::string("4111 1111 1111 1111");
  };
  {
    const KeyboardHook hook;
    ASSERT_NE(hook.h, nullptr);
    std::vector<INPUT> in = {key(VK_LCONTROL, false, 0), key('V', false, 0), key('V', true, 0),
                             key(VK_LCONTROL, true, 0)};
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
    type({'Z'}, 0);
    EXPECT_TRUE(pump_until([&] {
      const std::string t = watched.ctx.buffer.text_of(watched.key);
      return !t.empty() && t.back() == 'z';
    }));
  }
  stop = true;
  app.join();
  EXPECT_EQ(clipboard_reads, 1);  // judged as a paste, not typed as a "v"
  EXPECT_EQ(watched.ctx.buffer.text_of(watched.key).find('v'), std::string::npos)
      << watched.ctx.buffer.text_of(watched.key);
}

}  // namespace
}  // namespace velmir::desktop
