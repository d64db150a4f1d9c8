#include "desktop/composer_reading.h"

#include <objbase.h>

#include <memory>
#include <thread>

#include "capture/composer.h"
#include "desktop/queries.h"
#include "desktop/watch.h"
#include "desktop/window_protocol.h"
#include "os/clock.h"
#include "os/wide_win.h"
#include "os/win/handles.h"
#include "surfaces/guarded_ui_tree.h"
#include "text/unicode.h"

namespace velmir::desktop {

namespace {

bool is_edit_class(std::string cls) {
  cls = text::to_lower_ascii(cls);
  return cls == "edit" || cls.find("richedit") != std::string::npos;
}

std::optional<std::string> read_with_ui_automation() {
  const os::win::ComApartment com(COINIT_APARTMENTTHREADED);
  if (!com.ok()) return std::nullopt;
  std::string error;
  std::unique_ptr<surfaces::UiTree> tree =
      surfaces::guard_ui_tree(make_ui_automation_tree(error), [] { return os::steady_now(); });
  if (tree == nullptr) return std::nullopt;
  surfaces::start_ui_pass(tree.get());
  return capture::read_composer_text(*tree);
}

void read_and_reply(std::uint64_t id, HWND window, HWND reply_to) noexcept {
  auto reading = std::make_unique<std::optional<std::string>>();
  try {
    *reading = read_edit_composer(window);
    if (!*reading) *reading = read_with_ui_automation();
  } catch (...) {
    reading->reset();
  }
  if (PostMessageW(reply_to, kComposerReadingMessage, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(reading.get()))) {
    reading.release();
  }
}

}  // namespace

std::optional<std::string> read_edit_composer(HWND window) noexcept {
  try {
    if (window == nullptr) return std::nullopt;
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) || info.hwndFocus == nullptr) {
      return std::nullopt;
    }
    const HWND focus = info.hwndFocus;
    if (GetAncestor(focus, GA_ROOT) != GetAncestor(window, GA_ROOT)) return std::nullopt;
    const std::string cls = window_class(reinterpret_cast<surfaces::WindowHandle>(focus), 64);
    const auto style = static_cast<std::uint32_t>(GetWindowLongW(focus, GWL_STYLE));
    // A password box is never read.
    if (!is_edit_class(cls) || surfaces::is_password_box(cls, style)) return std::nullopt;
    DWORD_PTR length = 0;
    if (SendMessageTimeoutW(focus, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, kReadingMessageTimeoutMs,
                            &length) == 0 ||
        static_cast<LRESULT>(length) > kReadingMaxUnits) {
      return std::nullopt;
    }
    std::wstring buf(static_cast<std::size_t>(length) + 2, L'\0');
    DWORD_PTR copied = 0;
    if (SendMessageTimeoutW(focus, WM_GETTEXT, static_cast<WPARAM>(buf.size()), reinterpret_cast<LPARAM>(buf.data()),
                            SMTO_ABORTIFHUNG | SMTO_BLOCK, kReadingMessageTimeoutMs, &copied) == 0) {
      return std::nullopt;
    }
    // A text that grew between the two questions is not known whole.
    if (copied >= buf.size() - 1) return std::nullopt;
    std::string text = os::narrow(buf.data(), static_cast<std::size_t>(copied));
    // Edit controls keep a typed line break as CR LF; the buffer records it as LF.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      out += text[i];
    }
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

bool start_composer_reading(const capture::HeldSend& held, HWND reply_to) noexcept {
  try {
    std::thread(read_and_reply, held.id, reinterpret_cast<HWND>(held.window), reply_to).detach();
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<std::string> take_reading(LPARAM lparam) noexcept {
  std::unique_ptr<std::optional<std::string>> reading(reinterpret_cast<std::optional<std::string>*>(lparam));
  if (!reading) return std::nullopt;
  try {
    return std::move(*reading);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace velmir::desktop
