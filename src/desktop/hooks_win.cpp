#include "desktop/hooks.h"

#include "capture/foreground.h"
#include "capture/modifiers.h"
#include "desktop/queries.h"
#include "desktop/watch.h"
#include "os/clock.h"
#include "os/wide_win.h"
#include "os/win/handles.h"
#include "surfaces/desktop.h"

namespace velmir::desktop {

namespace {

// The low-level hook procedures and the foreground WinEvent callback are given no context
// by Windows, so what they work on stays at file scope here (the only such state in
// src/desktop besides the badges' location callback): all of it is the main thread's,
// where the hooks and the out-of-context events are called.
HookState* g_state = nullptr;  // main thread only

// ToUnicodeEx flag: do not change the keyboard state (Windows 10 1607 and later). Without
// it a dead key typed into the application would be consumed by the agent's translation.
constexpr UINT kKeepKeyboardState = 0x4;

// What the hooks need to know about the window in front. A window's thread and class never
// change, so they are read once per window rather than once per key: each read is a trip
// to the window system, and the hooks run while the user waits for the key. Read again at
// least every second, so a handle value reused by a new window is not taken for the old.
struct Front {
  HWND window = nullptr;
  DWORD thread = 0;
  bool credential = false;  // Windows' own credential prompt: nothing is looked at
  bool dialog = false;      // a standard dialog ("#32770"), perhaps an upload dialog
  ULONGLONG read_at = 0;
};
constexpr ULONGLONG kFrontLifetimeMs = 1000;

Front g_front;             // main thread only
bool g_in_event = false;   // g_front.window answers for the current event
bool g_asked = false;      // ... and the system gave it during this event

// The front window as the foreground events left it (main thread only). Without those
// events (the window-event hook could not be set) every event asks the system.
capture::ForegroundFollower g_follower;
os::win::unique_hwineventhook g_foreground_events;
os::win::unique_hwineventhook g_minimize_events;

const Front& front_of(HWND w) {
  const ULONGLONG now = GetTickCount64();
  if (w != g_front.window || now - g_front.read_at >= kFrontLifetimeMs) {
    Front f;
    f.window = w;
    f.read_at = now;
    if (w != nullptr) {
      f.thread = GetWindowThreadProcessId(w, nullptr);
      const std::string cls = window_class(reinterpret_cast<surfaces::WindowHandle>(w), 64);
      f.credential = !cls.empty() && surfaces::is_credential_class(cls);
      f.dialog = cls == "#32770";
    }
    g_front = f;
  }
  return g_front;
}

HWND ask_system(surfaces::Instant now) {
  const HWND w = GetForegroundWindow();
  g_follower.confirmed(reinterpret_cast<surfaces::WindowHandle>(w), now);
  g_asked = true;
  return w;
}

// The front window for one hook event: the followed one while it may answer, else the
// system's (which also corrects the followed one).
const Front& event_front(surfaces::Instant now, bool ask) {
  std::optional<surfaces::WindowHandle> followed;
  if (!ask && g_foreground_events && g_state->follow_foreground) followed = g_follower.trusted(now);
  return front_of(followed ? reinterpret_cast<HWND>(*followed) : ask_system(now));
}

// Marks the span of one hook event: the env's readers answer from its foreground reading.
struct EventScope {
  EventScope() noexcept { g_in_event = true; }
  ~EventScope() { g_in_event = false; g_asked = false; }
  EventScope(const EventScope&) = delete;
  EventScope& operator=(const EventScope&) = delete;
};

const Front& front_now() { return g_in_event ? g_front : front_of(GetForegroundWindow()); }

// The system's answer for a decision: once per event at most.
HWND confirmed_front() {
  if (!g_in_event) return GetForegroundWindow();
  if (!g_asked) front_of(ask_system(os::steady_now()));
  return g_front.window;
}

void CALLBACK on_window_event(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG, DWORD,
                              DWORD) noexcept {
  if (event == EVENT_SYSTEM_FOREGROUND && object == OBJID_WINDOW) {
    g_follower.followed(reinterpret_cast<surfaces::WindowHandle>(window), os::steady_now());
  } else {
    // A window minimised or restored: the front may move without an event of its own.
    g_follower.may_move(os::steady_now());
  }
}

// Control and Shift as the keyboard hook saw them go down and up (main thread only).
capture::ModifierKeys g_mods;
const capture::ModifierKeys::HeldNow g_held_now = [](std::uint32_t vk) { return key_held(static_cast<int>(vk)); };

struct ModifierUpdate {
  ModifierUpdate(bool key_event, LPARAM lparam, bool down) noexcept
      : vk(key_event ? reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam)->vkCode : 0), down(down) {}
  ~ModifierUpdate() { g_mods.on_event(vk, down); }
  ModifierUpdate(const ModifierUpdate&) = delete;
  ModifierUpdate& operator=(const ModifierUpdate&) = delete;
  DWORD vk;
  bool down;
};

}  // namespace

void publish_hook_state(HookState* state) noexcept {
  g_state = state;
  if (state == nullptr) return;
  if (!g_foreground_events) {
    // Out of context: the events come to this thread's message retrieval, in the same
    // queue as the hook calls.
    g_foreground_events.reset(SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                                              on_window_event, 0, 0, WINEVENT_OUTOFCONTEXT));
    g_minimize_events.reset(SetWinEventHook(EVENT_SYSTEM_MINIMIZESTART, EVENT_SYSTEM_MINIMIZEEND, nullptr,
                                            on_window_event, 0, 0, WINEVENT_OUTOFCONTEXT));
  }
  // A modifier already held when the hooks go in is seen from the start.
  g_mods.reset(g_held_now);
  capture::HookEnv& env = state->env;
  env.foreground_window = [] { return reinterpret_cast<surfaces::WindowHandle>(front_now().window); };
  env.confirm_foreground = [] { return reinterpret_cast<surfaces::WindowHandle>(confirmed_front()); };
  env.is_credential_prompt = [] { return front_now().credential; };
  // Asked only after input that may move the focus (capture::PasswordFocus).
  static capture::PasswordFocus password_focus;
  env.password_focus = &password_focus;
  env.focused_control = [] { return thread_focused_control(front_now().thread); };
  env.translate = [](const capture::KeyPress& key) {
    return translate_key(key, GetKeyboardLayout(front_now().thread));
  };
}

bool key_held(int virtual_key) noexcept {
  // The system's state, not this thread's: the agent's thread never receives the keys of
  // the application in front. Inside the hook it is the state before the current event.
  return (static_cast<unsigned short>(GetAsyncKeyState(virtual_key)) & 0x8000u) != 0;
}

capture::LockToggles lock_toggles() noexcept {
  // The toggles live in the low bit of GetKeyState; the asynchronous state has none. The
  // agent's thread holds no focus, so its key state follows the system's between its own
  // messages, and the toggle a lock key made is in place by the next key's hook.
  const auto on = [](int virtual_key) { return (GetKeyState(virtual_key) & 1) != 0; };
  return {on(VK_CAPITAL), on(VK_NUMLOCK), on(VK_SCROLL)};
}

std::string translate_key(const capture::KeyPress& key, HKL layout) {
  if (key.vk == capture::vk::Packet) {
    // Injected text: the character travels in the scan code.
    const wchar_t unit = static_cast<wchar_t>(key.scan & 0xFFFFu);
    return unit == 0 ? std::string() : os::narrow(&unit, 1);
  }
  const auto state = capture::translation_key_state(key.shift, key.ctrl, key.locks);
  // Keys sent without a scan code get the one the layout gives.
  const UINT scan = key.scan != 0 ? key.scan : MapVirtualKeyExW(key.vk, MAPVK_VK_TO_VSC, layout);
  wchar_t out[8] = {};
  const int n = ToUnicodeEx(key.vk, scan, state.data(), out, 8, kKeepKeyboardState, layout);
  if (n < 1) return {};
  return os::narrow(out, static_cast<std::size_t>(n));
}

namespace {

// The stamp is taken as the hook is called, never earlier than the event's own input time,
// so input the system recorded is never newer than the event that brought it.
void note_seen() noexcept {
  if (g_state != nullptr && g_state->watch != nullptr) g_state->watch->seen(GetTickCount());
}

}  // namespace

LRESULT CALLBACK keyboard_hook_proc(int code, WPARAM wparam, LPARAM lparam) noexcept {
  note_seen();
  const bool down = wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN;
  // A modifier's own press counts from the next key on, as in the system's key state.
  const bool key_event = code >= 0 && (down || wparam == WM_KEYUP || wparam == WM_SYSKEYUP);
  const ModifierUpdate update(key_event, lparam, down);
  if (key_event && g_state != nullptr) {
    try {
      const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
      const surfaces::Instant now = os::steady_now();
      // Alt+Tab switches when Alt goes up, so releases count here too.
      if (capture::may_move_foreground(event->vkCode & 0xFFFFu)) g_follower.may_move(now);
      if (!down) return CallNextHookEx(nullptr, code, wparam, lparam);
      const EventScope scope;
      const Front& front = event_front(now, false);
      if (front.credential) return CallNextHookEx(nullptr, code, wparam, lparam);
      capture::KeyPress key;
      key.vk = event->vkCode & 0xFFFFu;
      key.scan = static_cast<std::uint32_t>(event->scanCode);
      key.injected = capture::is_agent_input(event->dwExtraInfo);
      key.ctrl = g_mods.ctrl(g_held_now);
      key.shift = g_mods.shift(g_held_now);
      // Alt only tells the tab-switch chords Ctrl+Alt+1..9 apart; each read is a trip to
      // the window system.
      key.alt = key.ctrl && key.vk >= capture::vk::Digit1 && key.vk <= capture::vk::Digit9 && key_held(VK_MENU);
      key.locks = lock_toggles();
      if (key.vk == VK_RETURN && front.dialog && g_state->shared != nullptr) {
        note_dialog_confirmation(*g_state->shared, true, 0, 0);
      }
      if (capture::on_key_down(g_state->ctx, g_state->env, key)) return 1;
    } catch (...) {
      // Nothing may reach the system's hook dispatch; the key goes on.
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK mouse_hook_proc(int code, WPARAM wparam, LPARAM lparam) noexcept {
  note_seen();
  if (code >= 0 && g_state != nullptr &&
      (wparam == WM_LBUTTONDOWN || wparam == WM_RBUTTONDOWN || wparam == WM_MBUTTONDOWN)) {
    try {
      // A press may bring another window to the front; clicks are few, so each asks.
      const surfaces::Instant now = os::steady_now();
      g_follower.may_move(now);
      const EventScope scope;
      const Front& front = event_front(now, true);
      const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
      // A held click the agent let go has been judged already.
      if (capture::is_agent_input(event->dwExtraInfo)) return CallNextHookEx(nullptr, code, wparam, lparam);
      if (wparam == WM_LBUTTONDOWN && front.dialog && g_state->shared != nullptr) {
        note_dialog_confirmation(*g_state->shared, false, event->pt.x, event->pt.y);
      }
      const capture::MouseButton button = wparam == WM_LBUTTONDOWN   ? capture::MouseButton::Left
                                          : wparam == WM_RBUTTONDOWN ? capture::MouseButton::Right
                                                                     : capture::MouseButton::Middle;
      if (capture::on_mouse_down(g_state->ctx, g_state->env, button, event->pt.x, event->pt.y)) {
        return 1;
      }
    } catch (...) {
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace velmir::desktop
