#include "desktop/queries.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>

#include "desktop/enum_windows.h"
#include "os/wide_win.h"
#include "os/win/handles.h"
#include "text/unicode.h"

namespace velmir::desktop {

namespace {

using os::win::unique_handle;

std::string last_component_lower(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return text::to_lower_ascii(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

WindowHandle foreground_window() noexcept {
  return reinterpret_cast<WindowHandle>(GetForegroundWindow());
}

ProcessId window_process_id(WindowHandle window) noexcept {
  if (window == 0) return 0;
  DWORD pid = 0;
  GetWindowThreadProcessId(reinterpret_cast<HWND>(window), &pid);
  return pid;
}

std::optional<ProcessId> foreground_process_id() {
  const ProcessId pid = window_process_id(foreground_window());
  if (pid == 0) return std::nullopt;
  return pid;
}

std::optional<std::string> foreground_executable() {
  const auto pid = foreground_process_id();
  if (!pid) return std::nullopt;
  return process_executable(*pid);
}

std::optional<std::string> process_executable(ProcessId process_id) {
  unique_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return std::nullopt;
  wchar_t buf[MAX_PATH];
  DWORD size = MAX_PATH;
  if (!QueryFullProcessImageNameW(process.get(), 0, buf, &size) || size == 0) return std::nullopt;
  std::string name = last_component_lower(os::narrow(buf, size));
  if (name.empty()) return std::nullopt;
  return name;
}

surfaces::ProcessSnapshot process_snapshot() {
  surfaces::ProcessSnapshot out;
  os::win::unique_hfile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL ok = Process32FirstW(snap.get(), &entry); ok; ok = Process32NextW(snap.get(), &entry)) {
    const std::size_t n = wcsnlen(entry.szExeFile, MAX_PATH);
    out.push_back({entry.th32ProcessID, entry.th32ParentProcessID,
                   text::to_lower_ascii(os::narrow(entry.szExeFile, n))});
  }
  return out;
}

bool process_is_running(ProcessId process_id) noexcept {
  if (process_id == 0) return false;
  unique_handle process(OpenProcess(SYNCHRONIZE, FALSE, process_id));
  if (!process) return false;
  return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

std::optional<std::string> clipboard_text(std::size_t limit) {
  if (!OpenClipboard(nullptr)) return std::string();
  struct Closer {
    ~Closer() { CloseClipboard(); }
  } closer;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data == nullptr) return std::string();
  const os::win::GlobalLockScope locked(data);
  const auto* units = static_cast<const wchar_t*>(locked.get());
  if (units == nullptr) return std::string();
  // Never read past the block: another program may leave the text without its zero.
  const std::size_t n = wcsnlen(units, std::min(limit + 1, locked.size() / sizeof(wchar_t)));
  if (n > limit) return std::nullopt;
  return os::narrow(units, n);
}

std::string window_class(WindowHandle window, int units) {
  if (window == 0 || units <= 0) return {};
  std::wstring buf(static_cast<std::size_t>(units) + 1, L'\0');
  const int n = GetClassNameW(reinterpret_cast<HWND>(window), buf.data(), units + 1);
  if (n <= 0) return {};
  return os::narrow(buf.data(), static_cast<std::size_t>(std::min(n, units)));
}

capture::FocusedControl thread_focused_control(unsigned long thread) noexcept {
  try {
    if (thread == 0) return {};
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(thread, &info) || info.hwndFocus == nullptr) return {};
    const auto focus = reinterpret_cast<WindowHandle>(info.hwndFocus);
    const auto style = static_cast<std::uint32_t>(GetWindowLongW(info.hwndFocus, GWL_STYLE));
    return {focus, surfaces::is_password_box(window_class(focus, 64), style)};
  } catch (...) {
    return {};
  }
}

bool focus_is_password_box(WindowHandle window) noexcept {
  if (window == 0) return false;
  return thread_focused_control(GetWindowThreadProcessId(reinterpret_cast<HWND>(window), nullptr)).password;
}

bool is_credential_prompt() {
  const std::string cls = window_class(foreground_window());
  return !cls.empty() && surfaces::is_credential_class(cls);
}

namespace {

constexpr std::size_t kDialogButtons = 40;
constexpr std::size_t kDialogEdits = 6;
// Per text asked of another program's control; a dialog that does not answer gives "".
constexpr UINT kDialogTextTimeoutMs = 200;
constexpr LRESULT kDialogTextUnits = 1024;

std::string control_text(HWND w) {
  std::wstring buf(static_cast<std::size_t>(kDialogTextUnits), L'\0');
  DWORD_PTR copied = 0;
  if (SendMessageTimeoutW(w, WM_GETTEXT, static_cast<WPARAM>(kDialogTextUnits), reinterpret_cast<LPARAM>(buf.data()),
                          SMTO_ABORTIFHUNG | SMTO_BLOCK, kDialogTextTimeoutMs, &copied) == 0) {
    return {};
  }
  return os::narrow(buf.data(), std::min<std::size_t>(copied, buf.size() - 1));
}

// "&Open" is read out as "Open"; "&&" stands for one "&".
std::string without_mnemonics(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == '&') {
      out += '&';
      ++i;
    }
  }
  return out;
}

}  // namespace

DialogReading read_dialog_windows(WindowHandle dialog) {
  DialogReading out;
  const HWND w = reinterpret_cast<HWND>(dialog);
  if (w == nullptr) return out;
  wchar_t title[257] = {};
  const int n = GetWindowTextW(w, title, 257);
  out.title = os::narrow(title, static_cast<std::size_t>(std::max(n, 0)));
  struct Walk {
    std::vector<HWND> buttons, edits;
  } walk;
  enum_child_windows(w, [&walk](HWND child) {
    if (!IsWindowVisible(child)) return;
    wchar_t cls[16] = {};
    GetClassNameW(child, cls, 16);
    if (_wcsicmp(cls, L"Button") == 0 && walk.buttons.size() < kDialogButtons) walk.buttons.push_back(child);
    if (_wcsicmp(cls, L"Edit") == 0 && walk.edits.size() < kDialogEdits) walk.edits.push_back(child);
  });
  for (HWND b : walk.buttons) {
    RECT r{};
    GetWindowRect(b, &r);
    out.buttons.push_back({without_mnemonics(control_text(b)), {r.left, r.top, r.right, r.bottom}});
  }
  for (HWND e : walk.edits) {
    std::string t = control_text(e);
    if (!text::trim(t).empty()) {
      out.file_name = std::move(t);
      break;
    }
  }
  return out;
}

}  // namespace velmir::desktop
