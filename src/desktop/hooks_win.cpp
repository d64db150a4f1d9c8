#include "desktop/hooks.h"

#include "desktop/watch.h"
#include "os/wide_win.h"

namespace velmir::desktop {

namespace {

HookState* g_state = nullptr;  // main thread only

// ToUnicodeEx flag: do not change the keyboard state (Windows 10 1607 and later). Without
// it a dead key typed into the application would be consumed by the agent's translation.
constexpr UINT kKeepKeyboardState = 0x4;

}  // namespace

void publish_hook_state(HookState* state) noexcept { g_state = state; }

bool key_held(int virtual_key) noexcept {
  return (static_cast<unsigned short>(GetKeyState(virtual_key)) & 0x8000u) != 0;
}

std::string translate_key(const capture::KeyPress& key, unsigned scan_code) {
  if (key.vk == capture::vk::Packet) {
    // Injected text: the character travels in the scan code.
    const wchar_t unit = static_cast<wchar_t>(scan_code & 0xFFFFu);
    return unit == 0 ? std::string() : os::narrow(&unit, 1);
  }
  const auto state = capture::translation_key_state(key.shift, key.ctrl);
  const DWORD thread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  const HKL layout = GetKeyboardLayout(thread);
  const UINT scan = MapVirtualKeyExW(key.vk, MAPVK_VK_TO_VSC, layout);
  wchar_t out[8] = {};
  const int n = ToUnicodeEx(key.vk, scan, state.data(), out, 8, kKeepKeyboardState, layout);
  if (n < 1) return {};
  return os::narrow(out, static_cast<std::size_t>(n));
}

LRESULT CALLBACK keyboard_hook_proc(int code, WPARAM wparam, LPARAM lparam) noexcept {
  if (code >= 0 && (wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN) && g_state != nullptr) {
    try {
      const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
      capture::KeyPress key;
      key.vk = event->vkCode & 0xFFFFu;
      key.ctrl = key_held(VK_CONTROL);
      key.alt = key_held(VK_MENU);
      key.shift = key_held(VK_SHIFT);
      if (key.vk == VK_RETURN) note_dialog_confirmation(true, 0, 0);
      capture::HookEnv& env = g_state->env;
      const unsigned scan = event->scanCode;
      env.translate = [scan](const capture::KeyPress& k) { return translate_key(k, scan); };
      if (capture::on_key_down(g_state->ctx, env, key)) return 1;
    } catch (...) {
      // Nothing may reach the system's hook dispatch; the key goes on.
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK mouse_hook_proc(int code, WPARAM wparam, LPARAM lparam) noexcept {
  if (code >= 0 && g_state != nullptr &&
      (wparam == WM_LBUTTONDOWN || wparam == WM_RBUTTONDOWN || wparam == WM_MBUTTONDOWN)) {
    try {
      const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
      if (wparam == WM_LBUTTONDOWN) note_dialog_confirmation(false, event->pt.x, event->pt.y);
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
