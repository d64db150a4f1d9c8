// The desktop queries and the keyboard hook procedure against real processes, windows and
// the clipboard (under Wine on a private X display; see CMakeLists.txt here).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "capture/keys.h"
#include "desktop/clipboard.h"
#include "desktop/hooks.h"
#include "desktop/queries.h"
#include "front_window.h"
#include "os/wide_win.h"
#include "os/win/handles.h"

namespace velmir::desktop {
namespace {

struct Child {
  os::win::unique_process_information pi;
  explicit Child(std::wstring cmd) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION started{};
    ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &started);
    if (ok) pi = os::win::unique_process_information(started);
  }
  ~Child() {
    if (!ok) return;
    TerminateProcess(pi.process.get(), 0);
    WaitForSingleObject(pi.process.get(), 5000);
  }
  bool ok = false;
};

TEST(DesktopQueries, ChildProcessInTheSnapshotAndNotRunningAfterItEnds) {
  Child child(L"C:\\windows\\system32\\notepad.exe");
  ASSERT_TRUE(child.ok);
  const DWORD pid = child.pi.process_id;
  const auto snap = process_snapshot();
  auto it = std::find_if(snap.begin(), snap.end(), [&](const surfaces::ProcessEntry& e) { return e.process_id == pid; });
  ASSERT_NE(it, snap.end());
  EXPECT_EQ(it->executable, "notepad.exe");
  EXPECT_EQ(it->parent_process_id, GetCurrentProcessId());
  EXPECT_EQ(process_executable(pid), std::optional<std::string>("notepad.exe"));
  EXPECT_TRUE(process_is_running(pid));
  TerminateProcess(child.pi.process.get(), 0);
  WaitForSingleObject(child.pi.process.get(), 5000);
  EXPECT_FALSE(process_is_running(pid));
  EXPECT_FALSE(process_is_running(0));
}

bool put_clipboard(UINT format, HANDLE data) {
  for (int i = 0; i < 50 && !OpenClipboard(nullptr); ++i) Sleep(20);
  EmptyClipboard();
  const bool ok = SetClipboardData(format, data) != nullptr;
  CloseClipboard();
  return ok;
}

HGLOBAL units_block(const std::wstring& units, bool terminated) {
  const std::size_t n = units.size() + (terminated ? 1 : 0);
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, n * sizeof(wchar_t));
  auto* p = static_cast<wchar_t*>(GlobalLock(mem));
  std::memcpy(p, units.c_str(), n * sizeof(wchar_t));
  GlobalUnlock(mem);
  return mem;
}

TEST(DesktopQueries, ClipboardTextIsBoundedByTheLimitAndByItsBlock) {
  // A text longer than the limit is not cut short (its end could hold a secret): it is none.
  ASSERT_TRUE(put_clipboard(CF_UNICODETEXT, units_block(std::wstring(25000, L'7'), true)));
  EXPECT_EQ(clipboard_text(20000), std::nullopt);
  EXPECT_EQ(clipboard_text(25000), std::string(25000, '7'));

  // Another program may leave the text without its zero: the read stops at the block's end
  // (Wine writes a zero over the block's last unit itself, so one character may go).
  ASSERT_TRUE(put_clipboard(CF_UNICODETEXT, units_block(L"4111 1111 1111 1111", false)));
  const std::string got = clipboard_text(20000).value_or("?");
  EXPECT_GE(got.size(), 18u);
  EXPECT_TRUE(std::string("4111 1111 1111 1111").starts_with(got)) << got;

  HBITMAP picture = CreateBitmap(4, 4, 1, 32, nullptr);
  ASSERT_TRUE(put_clipboard(CF_BITMAP, picture));
  EXPECT_EQ(clipboard_text(20000), std::optional<std::string>(""));
}

// A paste takes the clipboard's whole text (a card after the first 20,000 characters is
// still in it) as the listener read it when it changed; past the bound, none.
TEST(ClipboardWatch, APasteGetsTheWholeTextFromTheListenerAndNoneOverTheBound) {
  // Its listener is never joined, so the watch stays for the rest of the test program.
  static ClipboardWatch watch;
  ASSERT_TRUE(watch.start());
  const std::wstring long_text = std::wstring(20500, L'x') + L" 4111 1111 1111 1111";
  ASSERT_TRUE(put_clipboard(CF_UNICODETEXT, units_block(long_text, true)));
  const std::optional<std::string> got = watch.text_for_paste(std::chrono::seconds(10));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), long_text.size());
  EXPECT_TRUE(got->ends_with(" 4111 1111 1111 1111"));

  ASSERT_TRUE(put_clipboard(CF_UNICODETEXT, units_block(std::wstring(capture::kClipboardLimit + 1, L'7'), true)));
  EXPECT_EQ(watch.text_for_paste(std::chrono::seconds(10)), std::nullopt);
}

LRESULT press(int vk) {
  KBDLLHOOKSTRUCT k{};
  k.vkCode = static_cast<DWORD>(vk);
  k.scanCode = MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC);
  return keyboard_hook_proc(HC_ACTION, WM_KEYDOWN, reinterpret_cast<LPARAM>(&k));
}

TEST(KeyboardHook, JudgesKeysInTheTargetButPassesCredentialPrompts) {
  struct Case {
    const wchar_t* cls;
    bool credential;
  };
  // The third window comes after a credential prompt: what the hooks keep about the window
  // in front must not outlive its going.
  for (const Case c : {Case{L"VelmirTestComposer", false}, Case{L"Credential Dialog Xaml Host", true},
                       Case{L"VelmirTestComposer2", false}}) {
    FrontWindow front(c.cls);
    ASSERT_EQ(GetForegroundWindow(), front.hwnd);
    EXPECT_EQ(is_credential_prompt(), c.credential);

    WatchedFront watched(front.hwnd);
    capture::AgentContext& ctx = watched.ctx;
    const std::string& key = watched.key;

    // "123-45-6789" typed, then Enter.
    for (int vk : std::initializer_list<int>{'1', '2', '3', VK_OEM_MINUS, '4', '5', VK_OEM_MINUS, '6', '7', '8', '9'}) {
      EXPECT_EQ(press(vk), 0);
    }
    const LRESULT enter = press(VK_RETURN);
    publish_hook_state(nullptr);
    if (c.credential) {
      EXPECT_EQ(enter, 0);
      EXPECT_TRUE(ctx.buffer.recent().empty());
    } else {
      EXPECT_EQ(enter, 1) << "class " << os::narrow(c.cls, wcslen(c.cls));  // held back: a social security number
      EXPECT_EQ(ctx.buffer.text_of(key), "123-45-6789") << "class " << os::narrow(c.cls, wcslen(c.cls));
    }
  }
}

TEST(DesktopQueries, ADialogIsReadThroughItsChildWindows) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  HWND dialog = CreateWindowExW(0, MAKEINTATOM(0x8002), L"Open", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                                nullptr, inst, nullptr);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(window_class(reinterpret_cast<WindowHandle>(dialog)), "#32770");
  auto child = [&](const wchar_t* cls, const wchar_t* text, bool visible, int x) {
    return CreateWindowExW(0, cls, text, WS_CHILD | (visible ? WS_VISIBLE : 0), x, 10, 60, 20, dialog, nullptr, inst,
                           nullptr);
  };
  child(L"Edit", L"   ", true, 0);
  child(L"Edit", L"\"a.pdf\" \"b.png\"", true, 70);
  child(L"Button", L"&Open", true, 140);
  child(L"Button", L"Cancel", true, 210);
  child(L"Button", L"Fish && chips", true, 280);
  child(L"Button", L"Hidden", false, 350);
  const DialogReading d = read_dialog_windows(reinterpret_cast<WindowHandle>(dialog));
  EXPECT_EQ(d.title, "Open");
  std::vector<std::string> texts;
  for (const auto& b : d.buttons) texts.push_back(b.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Open", "Cancel", "Fish & chips"}));
  ASSERT_FALSE(d.buttons.empty());
  EXPECT_EQ(d.buttons[0].rect.right - d.buttons[0].rect.left, 60);
  EXPECT_EQ(d.file_name, std::optional<std::string>("\"a.pdf\" \"b.png\""));
  DestroyWindow(dialog);
  EXPECT_TRUE(read_dialog_windows(0).buttons.empty());
}

TEST(KeyboardHook, TranslationFollowsShiftAndTheLockToggles) {
  const HKL layout = GetKeyboardLayout(0);
  const capture::LockToggles none, caps{true}, num{false, true};
  struct Case {
    std::uint32_t vk;
    bool shift;
    capture::LockToggles locks;
    const char* text;
  } cases[] = {
      // Not Caps Lock with Shift: Wine keeps the upper case there, Windows lowers it.
      {'A', false, none, "a"},  {'A', true, none, "A"},  {'1', true, none, "!"},
      {'A', false, caps, "A"},  {'1', false, caps, "1"},
      {0x61, false, num, "1"},  {0x69, false, num, "9"},  // the keypad's 1 and 9
  };
  for (const auto& c : cases) {
    capture::KeyPress key{c.vk, false, c.shift, false};
    key.locks = c.locks;
    EXPECT_EQ(translate_key(key, layout), c.text) << std::hex << c.vk << " shift " << c.shift;
  }
  // With the scan code the event carried, and without one.
  EXPECT_EQ(translate_key({'A', false, true, false, MapVirtualKeyW('A', MAPVK_VK_TO_VSC)}, layout), "A");
  EXPECT_EQ(translate_key({capture::vk::Packet, false, false, false, 0x00E9}, layout), "\u00E9");
}

}  // namespace
}  // namespace velmir::desktop
