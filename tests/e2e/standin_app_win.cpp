// A stand-in for a desktop AI application: one window with an edit box, built under the
// executable name of a catalogued application (chatgpt.exe) so that the agent watches it.
// It writes what reaches it to a log file, one line per event, so a test can tell what the
// agent let through:
//   READY\t<window handle>         once the window is shown
//   SUBMIT\t<edit text>            Enter (the box is then emptied, as a chat app does)
//   PASTE\t<edit text after it>    a paste (Ctrl+V, Shift+Insert, or WM_PASTE)
//   CHAR\t<code>                   with --log-chars, every character the box receives
//   PICKED\t<path>                 Ctrl+O opened the system's file dialog and a file was
//                                  chosen ("" when the dialog was cancelled)
//   WINDOWS\t<count>               with --windows N, once N - 1 more windows, titled
//                                  "<title> 2" to "<title> N", are shown
//   FOCUS\t<box>                   with --password-box, Tab moved the focus to "password"
//                                  or back to "prompt"
//   PASSWORD\t<text>               what the password box held when Tab left it
//
//   chatgpt.exe <log file> [--title T] [--log-chars] [--windows N] [--password-box]
//   chatgpt.exe --set-clipboard <text>    puts the text on the clipboard and ends
//   chatgpt.exe --set-clipboard-repeat <count> <text>
//                                         the text <count> times over (longer than a
//                                         command line may be)
//   chatgpt.exe --post-to-class <class> <message>
//                                         posts the message (a number) with both parameters
//                                         0 to the first top-level window of that class;
//                                         exits 3 when there is none
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

FILE* g_log = nullptr;
bool g_log_chars = false;
HWND g_edit = nullptr;
HWND g_main = nullptr;
WNDPROC g_edit_proc = nullptr;
HWND g_password = nullptr;  // with --password-box: a standard password edit under the prompt
WNDPROC g_password_proc = nullptr;

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::wstring edit_text() {
  int n = GetWindowTextLengthW(g_edit);
  std::wstring w(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(g_edit, w.data(), n + 1);
  w.resize(static_cast<size_t>(n));
  return w;
}

void log_line(const char* what, const std::string& detail) {
  if (g_log == nullptr) return;
  std::fprintf(g_log, "%s\t%s\n", what, detail.c_str());
  std::fflush(g_log);
}

// The system's open dialog, as an app offers it for attaching a file.
void pick_file(HWND owner) {
  wchar_t path[1024] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFile = path;
  ofn.nMaxFile = 1024;
  ofn.lpstrFilter = L"All files\0*.*\0";
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  const bool picked = GetOpenFileNameW(&ofn) != 0;
  log_line("PICKED", picked ? utf8(path) : std::string());
}

LRESULT CALLBACK edit_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_KEYDOWN:
      if (wp == 'O' && (GetKeyState(VK_CONTROL) & 0x8000) != 0) {
        pick_file(GetParent(hwnd));
        return 0;
      }
      if (wp == VK_TAB && g_password != nullptr) {
        SetFocus(g_password);
        log_line("FOCUS", "password");
        return 0;
      }
      if (wp == VK_RETURN) {
        log_line("SUBMIT", utf8(edit_text()));
        SetWindowTextW(g_edit, L"");
        return 0;
      }
      break;
    case WM_CHAR:
      if (wp == L'\r' || wp == L'\n') return 0;  // Enter was handled on its key press
      if (wp == L'\t' && g_password != nullptr) return 0;  // Tab moved the focus
      if (wp == 0x0F) return 0;                      // Ctrl+O opened the dialog
      if (wp == 0x01) {
        // Ctrl+A selects the whole prompt, as chat composers do (Wine's edit box does not).
        SendMessageW(hwnd, EM_SETSEL, 0, -1);
        return 0;
      }
      if (g_log_chars) log_line("CHAR", std::to_string(static_cast<unsigned>(wp)));
      break;
    case WM_PASTE: {
      LRESULT r = CallWindowProcW(g_edit_proc, hwnd, msg, wp, lp);
      log_line("PASTE", utf8(edit_text()));
      return r;
    }
    default:
      break;
  }
  return CallWindowProcW(g_edit_proc, hwnd, msg, wp, lp);
}

LRESULT CALLBACK password_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_KEYDOWN && wp == VK_TAB) {
    const int n = GetWindowTextLengthW(hwnd);
    std::wstring w(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(hwnd, w.data(), n + 1);
    w.resize(static_cast<size_t>(n));
    log_line("PASSWORD", utf8(w));
    SetFocus(g_edit);
    log_line("FOCUS", "prompt");
    return 0;
  }
  if (msg == WM_CHAR && wp == L'\t') return 0;
  return CallWindowProcW(g_password_proc, hwnd, msg, wp, lp);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      if (hwnd == g_main && g_edit != nullptr) {
        const int h = HIWORD(lp) - 16 - (g_password != nullptr ? 32 : 0);
        MoveWindow(g_edit, 8, 8, LOWORD(lp) - 16, h, TRUE);
        if (g_password != nullptr) MoveWindow(g_password, 8, 8 + h + 4, LOWORD(lp) - 16, 26, TRUE);
      }
      return 0;
    case WM_SETFOCUS:
      if (hwnd == g_main && g_edit != nullptr) SetFocus(g_edit);
      return 0;
    case WM_DESTROY:
      if (hwnd == g_main) PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

int set_clipboard(const std::wstring& text) {
  for (int i = 0; i < 50 && !OpenClipboard(nullptr); ++i) Sleep(20);
  EmptyClipboard();
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (mem == nullptr) return 2;
  std::memcpy(GlobalLock(mem), text.c_str(), bytes);
  GlobalUnlock(mem);
  const bool ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
  if (!ok) GlobalFree(mem);
  CloseClipboard();
  return ok ? 0 : 2;
}

int post_to_class(const std::wstring& cls, const std::wstring& message) {
  HWND w = FindWindowW(cls.c_str(), nullptr);
  if (w == nullptr) return 3;
  const UINT msg = static_cast<UINT>(std::wcstoul(message.c_str(), nullptr, 0));
  return PostMessageW(w, msg, 0, 0) ? 0 : 2;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) return 2;
  if (std::wstring(argv[1]) == L"--set-clipboard") return set_clipboard(argc > 2 ? argv[2] : L"");
  if (std::wstring(argv[1]) == L"--set-clipboard-repeat" && argc > 3) {
    std::wstring text;
    for (long n = std::wcstol(argv[2], nullptr, 10); n > 0; --n) text += argv[3];
    return set_clipboard(text);
  }
  if (std::wstring(argv[1]) == L"--post-to-class") {
    return argc > 3 ? post_to_class(argv[2], argv[3]) : 2;
  }
  std::wstring title = L"Stand-in assistant";
  int windows = 1;
  bool password_box = false;
  for (int i = 2; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--title" && i + 1 < argc) title = argv[++i];
    if (a == L"--log-chars") g_log_chars = true;
    if (a == L"--windows" && i + 1 < argc) windows = _wtoi(argv[++i]);
    if (a == L"--password-box") password_box = true;
  }
  g_log = _wfopen(argv[1], L"a");
  if (g_log == nullptr) return 2;

  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"StandInAssistant";
  if (RegisterClassW(&wc) == 0) return 2;
  HWND main = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 40, 40,
                              640, 240, nullptr, nullptr, inst, nullptr);
  if (main == nullptr) return 2;
  g_main = main;
  g_edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                           WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
                           8, 8, 600, 180, main, nullptr, inst, nullptr);
  if (g_edit == nullptr) return 2;
  g_edit_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(g_edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_proc)));
  if (password_box) {
    g_password = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_PASSWORD | ES_AUTOHSCROLL,
                                 8, 160, 600, 26, main, nullptr, inst, nullptr);
    if (g_password == nullptr) return 2;
    g_password_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(g_password, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(password_proc)));
    RECT rc;
    GetClientRect(main, &rc);
    SendMessageW(main, WM_SIZE, 0, MAKELPARAM(rc.right, rc.bottom));
  }
  ShowWindow(main, SW_SHOW);
  UpdateWindow(main);
  SetForegroundWindow(main);
  SetFocus(g_edit);
  log_line("READY", std::to_string(reinterpret_cast<std::uintptr_t>(main)));
  // More windows of the same program, each a composer of its own to a watcher.
  for (int k = 2; k <= windows; ++k) {
    const std::wstring t = title + L" " + std::to_wstring(k);
    HWND w = CreateWindowExW(0, wc.lpszClassName, t.c_str(), WS_OVERLAPPEDWINDOW, 40 + 8 * k, 300 + 8 * k,
                             320, 120, nullptr, nullptr, inst, nullptr);
    if (w != nullptr) ShowWindow(w, SW_SHOWNOACTIVATE);
  }
  if (windows > 1) log_line("WINDOWS", std::to_string(windows));

  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  std::fclose(g_log);
  return 0;
}
