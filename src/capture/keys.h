// What the input hooks decide. The Win32 hook procedures read the event and the key states,
// call these, and return what they say; every decision is made here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "capture/agent_context.h"
#include "capture/redaction.h"
#include "capture/password_focus.h"
#include "capture/slots.h"
#include "capture/send.h"
#include "surfaces/catalog.h"

namespace velmir::capture {

// Virtual-key codes the hooks look at (kept out of the VK_ macro names of <windows.h>).
namespace vk {
inline constexpr std::uint32_t Back = 0x08;
inline constexpr std::uint32_t Tab = 0x09;
inline constexpr std::uint32_t Return = 0x0D;
inline constexpr std::uint32_t Shift = 0x10;
inline constexpr std::uint32_t Control = 0x11;
inline constexpr std::uint32_t Menu = 0x12;
inline constexpr std::uint32_t Capital = 0x14;
inline constexpr std::uint32_t Escape = 0x1B;
inline constexpr std::uint32_t NumLock = 0x90;
inline constexpr std::uint32_t Scroll = 0x91;
inline constexpr std::uint32_t Prior = 0x21;  // Page Up; Page Down, End, Home and the arrows follow
inline constexpr std::uint32_t Down = 0x28;
inline constexpr std::uint32_t Insert = 0x2D;
inline constexpr std::uint32_t Delete = 0x2E;
inline constexpr std::uint32_t A = 0x41;
inline constexpr std::uint32_t Digit1 = 0x31;
inline constexpr std::uint32_t Digit9 = 0x39;
inline constexpr std::uint32_t V = 0x56;
inline constexpr std::uint32_t X = 0x58;
inline constexpr std::uint32_t Y = 0x59;
inline constexpr std::uint32_t Z = 0x5A;
inline constexpr std::uint32_t Packet = 0xE7;  // a character injected as text
}  // namespace vk

// The extra-information value every event the agent injects carries: drawn at random on
// first use and kept in memory only, so no other program can pass its keys off as the
// agent's. Never 0 (what ordinary input carries).
std::uintptr_t agent_input_mark() noexcept;
// An event's extra information is the agent's own mark.
bool is_agent_input(std::uintptr_t extra_info) noexcept;

// Longest clipboard text a paste is judged on, in UTF-16 units: the whole text is judged,
// in the hook, while the user waits for the paste (about 1 ms of processor time a mebibyte
// with the buffer's work, paste_1m in bench/capture_bench.cpp), well inside the time the
// system gives a hook. A longer one is held back as one that could not be judged.
inline constexpr std::size_t kClipboardLimit = std::size_t{4} << 20;

// The clipboard's text as the hooks judge it; none when it is longer than kClipboardLimit.
std::optional<std::string> clipboard_text_within_limit(std::u16string_view units);

enum class KeyClass { Paste, Backspace, Enter, Escape, Edit, Undo, Chord, Character };

// In the order the hooks test: Ctrl+V and Shift+Insert paste; Backspace, Enter and Escape
// are themselves; caret and selection keys (arrows, Home, End, Page Up/Down, with any
// modifier), Delete, Insert, Ctrl+X and Ctrl+A edit the composer in ways the buffer cannot
// follow; Ctrl+Z and Ctrl+Y undo or redo; any other key with Control held is a chord (AltGr
// arrives as Control+Alt, so its characters land here too); the rest may type a character.
KeyClass classify_key(std::uint32_t vk, bool ctrl, bool shift);

// Ctrl+Tab, or Ctrl+Alt+1..9: a switch of terminal tab.
bool is_tab_switch_chord(std::uint32_t vk, bool ctrl, bool alt);

// The lock keys' toggles as the system holds them.
struct LockToggles {
  bool caps = false;
  bool num = false;
  bool scroll = false;
  bool operator==(const LockToggles&) const = default;
};

// The key state ToUnicode is given: Shift and Control as held, and the lock toggles, so
// that a key is recorded as the application receives it (Caps Lock turns letters upper
// case; without Num Lock the keypad's digits translate to nothing).
std::array<std::uint8_t, 256> translation_key_state(bool shift, bool ctrl, LockToggles locks);

// A key press as the keyboard hook saw it.
struct KeyPress {
  std::uint32_t vk = 0;  // low 16 bits of the virtual-key code
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  // The event's scan code (0 when the sender gave none); for an injected character
  // (vk::Packet) the UTF-16 unit itself.
  std::uint32_t scan = 0;
  // Carries agent_input_mark(): input the agent injected for a notice choice. Injected
  // input with any other mark is typing like any other.
  bool injected = false;
  LockToggles locks{};
};

enum class MouseButton { Left, Right, Middle };

// Where a key or click lands: the composer's key, its program and the destination label.
struct HookContext {
  ComposerKey key;
  std::string executable;
  std::string destination;
  bool operator==(const HookContext&) const = default;
};

// "<exe>#<window as signed decimal>", plus ":<session pid>" for a tab found by its title.
HookContext hook_context(const surfaces::WatchTarget& target);

// What the handlers reach outside the agent's own state. Callables left empty answer
// "nothing": no target, an empty clipboard, no credential prompt, no text.
struct HookEnv {
  JudgementEnv judge;
  std::function<std::optional<surfaces::WatchTarget>()> current_target;
  // The window in front. A target counts only while its own window is in front: the
  // published target can be up to 1.5 s old, and keys typed meanwhile into another
  // program are none of its business. Left empty, no such check is made.
  std::function<surfaces::WindowHandle()> foreground_window;
  // The window system's own answer, where foreground_window may answer from what the hooks
  // followed: asked before an input decides something (a send, a paste, a report), so none
  // of those is ever made for a window that has just lost the front. Left empty,
  // foreground_window is taken as the system's answer.
  std::function<surfaces::WindowHandle()> confirm_foreground;
  // The clipboard's text: "" when it holds none or cannot be read, none when it is longer
  // than kClipboardLimit units.
  std::function<std::optional<std::string>()> clipboard_text;
  std::function<bool()> is_credential_prompt;
  // Whether the focused control of the window in front is a password box, and when it must
  // be asked again. Nothing typed into a password box is looked at. Left empty or null, no
  // such check is made.
  std::function<FocusedControl()> focused_control;
  PasswordFocus* password_focus = nullptr;
  // The text ToUnicode gives for the key (translation_key_state of its modifiers and locks);
  // empty for a dead key or no character. Called only for keys that may type.
  std::function<std::string(const KeyPress&)> translate;
  // Whether a send button lies at the screen point.
  std::function<bool(std::int32_t x, std::int32_t y)> on_send_button;
  TabSwitches* tab_switches = nullptr;
  // Starts reading the composer of a held send, off the hook thread and within a bound;
  // the answer comes back through on_composer_reading with the send's id, none when no
  // reading could be had. Left empty, a send is judged on the buffer at once.
  std::function<void(const HeldSend&)> read_composer;
  // Lets a held send go: the Enter (or click) injected with the agent's mark to the
  // composer's window; false when it could not be sent.
  std::function<bool(const HeldSend&)> release_send;
  // The top-level window at a screen point; left empty, a click counts as inside the
  // window of the target in front.
  std::function<surfaces::WindowHandle(std::int32_t x, std::int32_t y)> window_at;
  // A send that needed a reading was judged without one (for the coverage figures).
  std::function<void()> count_unread_send;
  // Carries out the rewrite auto-redaction asks for, as a Redact is carried out; the
  // result comes back through finish_plan. Left empty, the composer stays unconfirmed and
  // its sends are held back.
  std::function<void(const ChoicePlan&)> rewrite_composer;
};

// The keyboard hook for a key press (WM_KEYDOWN or WM_SYSKEYDOWN): true to swallow it.
// A null context means the run loop has not published one yet.
bool on_key_down(AgentContext* ctx, const HookEnv& env, const KeyPress& key);
// The key handler alone (after the credential and tab-switch steps).
bool handle_key(AgentContext* ctx, const HookEnv& env, const KeyPress& key);

// The mouse hook for a button press at a screen point: true to swallow it.
bool on_mouse_down(AgentContext* ctx, const HookEnv& env, MouseButton button, std::int32_t x,
                   std::int32_t y);
bool handle_click_send(AgentContext* ctx, const HookEnv& env, std::int32_t x, std::int32_t y);
bool handle_terminal_paste(AgentContext* ctx, const HookEnv& env);

// Main thread, once the reading a held send waits for is in (none: it could not be had):
// judges the send on it, then shows the card or lets the send go.
void on_composer_reading(AgentContext* ctx, const HookEnv& env, std::uint64_t id,
                         const std::optional<std::string>& text);

// Main thread, on the composer watch's message: judges the text it read, if any.
void take_composer_text(AgentContext* ctx, const HookEnv& env, ComposerMailbox& mailbox);

}  // namespace velmir::capture
