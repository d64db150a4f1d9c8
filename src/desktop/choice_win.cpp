#include "desktop/choice.h"

#include <windows.h>

#include <vector>

#include "capture/choice_guard.h"
#include "desktop/notice_window.h"
#include "judgement/redaction.h"
#include "os/console.h"
#include "os/win/handles.h"

namespace velmir::desktop {

namespace {

INPUT key_event(WORD vk, WORD scan, DWORD flags) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = scan;
  in.ki.dwFlags = flags;
  in.ki.time = 0;
  in.ki.dwExtraInfo = static_cast<ULONG_PTR>(kInjectedExtraInfo);
  return in;
}

void send(std::vector<INPUT>& events) {
  if (!events.empty()) SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
}

}  // namespace

void replay_enter() {
  std::vector<INPUT> events = {key_event(VK_RETURN, 0, 0), key_event(VK_RETURN, 0, KEYEVENTF_KEYUP)};
  send(events);
}

void type_text(const std::string& text) {
  for (const std::u16string& chunk : judgement::type_text_chunks(text)) {
    std::vector<INPUT> events;
    events.reserve(chunk.size() * 2);
    for (char16_t unit : chunk) {
      events.push_back(key_event(0, static_cast<WORD>(unit), KEYEVENTF_UNICODE));
      events.push_back(key_event(0, static_cast<WORD>(unit), KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
    }
    send(events);
    Sleep(4);
  }
}

void select_all_and_type(const std::string& text) {
  std::vector<INPUT> events = {key_event(VK_CONTROL, 0, 0), key_event('A', 0, 0),
                               key_event('A', 0, KEYEVENTF_KEYUP), key_event(VK_CONTROL, 0, KEYEVENTF_KEYUP)};
  send(events);
  Sleep(20);
  type_text(text);
}

std::function<void(int)> notice_choice_handler(
    std::function<capture::AgentContext*()> context,
    std::function<std::unique_ptr<surfaces::UiTree>()> automation) {
  return [context = std::move(context), automation = std::move(automation)](int choice) {
    capture::AgentContext* ctx = context ? context() : nullptr;
    if (ctx == nullptr) return;
    HWND fg = GetForegroundWindow();
    HWND root = fg != nullptr ? GetAncestor(fg, GA_ROOT) : nullptr;
    // The card has hidden itself; a click made after the user moved to another program
    // must not type into it or press Enter there.
    if (!capture::choice_may_act(ctx->buffer.current(), block_owner_window(),
                                 reinterpret_cast<surfaces::WindowHandle>(root))) {
      return;
    }
    os::win::ComApartment com(COINIT_APARTMENTTHREADED);
    std::unique_ptr<surfaces::UiTree> tree = automation ? automation() : nullptr;
    judgement::ChoiceEffects fx;
    fx.replay_enter = replay_enter;
    fx.type_text = type_text;
    fx.select_all_and_type = select_all_and_type;
    fx.wait = [](std::chrono::milliseconds ms) { Sleep(static_cast<DWORD>(ms.count())); };
    fx.automation = tree.get();
    fx.err = [](std::string_view text) { os::write_stderr(text); };
    judgement::on_notice_choice(ctx, choice, fx);
  };
}

}  // namespace velmir::desktop
