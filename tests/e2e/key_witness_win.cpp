// A small window that types keys and notes which of them reach it, for the tests that
// check the agent's keyboard hook keeps passing keys on while the agent is busy elsewhere.
//
//   key_witness.exe <log> <app title> <typed length> <final length>
//
// Its own low-level keyboard hook goes in before the agent starts, so the system calls it
// after the agent's: a key reaches this window only once the agent's hook has passed it on.
// A sender thread watches the length of the first edit box of the app titled <app title>.
// Once the box holds <typed length> characters (all the test typed), it sends a few keys
// (F24, marked with their number) one at a time, each after the last has reached the hook,
// with nothing else going on: the floor of a key's way through the hooks. It then waits
// for a rewrite of the whole composer to begin (the length falls below half of <final
// length>) and sends keys the same way, noting before each the composer's length, until
// that length is <final length> again (the rewrite is complete) or a key is lost. Each
// key's wait is the time from just before SendInput to its arrival at this hook. The log:
//   READY
//   FLOOR\t<ms>                 the wait of one key sent while the agent was idle
//   TYPED\t<composer length>    the floor is measured; the test may go on
//   START\t<composer length>
//   SEND\t<n>\t<composer length before key n was sent>
//   KEY\t<n>\t<ms>              key n reached the hook (and went no further) after <ms>
//   LOST\t<n>                   key n had not reached the hook after 60 s
//   STUCK\t<composer length>    the composer has not changed for 30 s short of <final length>
//   DONE\t<keys sent>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr ULONG_PTR kMark = 0x6B700000;
constexpr int kMaxKeys = 20000;
constexpr int kFloorKeys = 40;
constexpr ULONGLONG kStuckMs = 30000;  // a fail-safe: a rewrite that ends short never gets there
constexpr int kFloorMark = 0xFFFF;  // the number every floor key carries

FILE* g_log = nullptr;
HANDLE g_arrived = nullptr;  // set by the hook for each of our keys
std::wstring g_app_title;
long g_typed_length = 0;
long g_final_length = 0;
LARGE_INTEGER g_freq;
LARGE_INTEGER g_sent_at;      // sender thread, before SendInput
LARGE_INTEGER g_arrived_at;   // hook, before setting g_arrived
int g_arrived_number = -1;    // hook: the number the last of our keys carried

void log_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), g_log);
  std::fflush(g_log);
}

LRESULT CALLBACK hook(int code, WPARAM wp, LPARAM lp) noexcept {
  if (code == HC_ACTION) {
    const auto* e = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
    if ((e->dwExtraInfo & 0xFFFF0000u) == kMark) {
      if (wp == WM_KEYDOWN) {
        QueryPerformanceCounter(&g_arrived_at);
        g_arrived_number = static_cast<int>(e->dwExtraInfo & 0xFFFFu);
        SetEvent(g_arrived);
      }
      return 1;
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

long composer_length() {
  HWND app = FindWindowW(nullptr, g_app_title.c_str());
  HWND edit = app != nullptr ? FindWindowExW(app, nullptr, L"EDIT", nullptr) : nullptr;
  DWORD_PTR n = 0;
  if (edit == nullptr || !SendMessageTimeoutW(edit, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 60000, &n)) return -1;
  return static_cast<long>(n);
}

double waited_ms() {
  return static_cast<double>(g_arrived_at.QuadPart - g_sent_at.QuadPart) * 1e3 /
         static_cast<double>(g_freq.QuadPart);
}

std::string millis_text(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ms);
  return text;
}

// Sends one F24 marked with `number` and waits for it to reach the hook; false when it
// did not within 60 s.
bool send_key(int number) {
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = VK_F24;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  in[0].ki.dwExtraInfo = in[1].ki.dwExtraInfo = kMark | static_cast<ULONG_PTR>(number & 0xFFFF);
  ResetEvent(g_arrived);
  QueryPerformanceCounter(&g_sent_at);
  SendInput(2, in, sizeof(INPUT));
  return WaitForSingleObject(g_arrived, 60000) == WAIT_OBJECT_0;
}

void send_keys() {
  // Waits for the composer to hold everything typed, then measures the floor.
  long length = -1;
  while ((length = composer_length()) < g_typed_length) Sleep(10);
  for (int i = 0; i < kFloorKeys; ++i) {
    if (!send_key(kFloorMark)) {
      log_line("LOST\tfloor");
      log_line("DONE\t0");
      return;
    }
    log_line("FLOOR\t" + millis_text(waited_ms()));
  }
  log_line("TYPED\t" + std::to_string(length));
  // Waits for the rewrite to begin: the composer mostly replaced.
  for (;;) {
    length = composer_length();
    if (length >= 0 && length < g_final_length / 2) {
      log_line("START\t" + std::to_string(length));
      break;
    }
    Sleep(10);
  }
  int n = 0;
  long last_length = length;
  ULONGLONG changed_at = GetTickCount64();
  for (; n < kMaxKeys; ++n) {
    length = composer_length();
    log_line("SEND\t" + std::to_string(n) + "\t" + std::to_string(length));
    if (n > 0 && length == g_final_length) break;
    if (length != last_length) {
      last_length = length;
      changed_at = GetTickCount64();
    } else if (GetTickCount64() - changed_at > kStuckMs) {
      log_line("STUCK\t" + std::to_string(length));
      break;
    }
    if (!send_key(n)) {
      log_line("LOST\t" + std::to_string(n));
      ++n;
      break;
    }
    log_line("KEY\t" + std::to_string(g_arrived_number) + "\t" + millis_text(waited_ms()));
  }
  log_line("DONE\t" + std::to_string(n));
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) {
    std::fputs("usage: key_witness.exe <log> <app title> <typed length> <final length>\n", stderr);
    return 2;
  }
  g_log = _wfopen(argv[1], L"w");
  if (g_log == nullptr) return 1;
  g_app_title = argv[2];
  g_typed_length = std::wcstol(argv[3], nullptr, 10);
  g_final_length = std::wcstol(argv[4], nullptr, 10);
  QueryPerformanceFrequency(&g_freq);
  g_arrived = CreateEventW(nullptr, TRUE, FALSE, nullptr);

  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VelmirKeyWitness";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, wc.lpszClassName, L"Key witness", WS_OVERLAPPEDWINDOW, 700, 500, 240, 120, nullptr,
                           nullptr, wc.hInstance, nullptr);
  HHOOK h = w != nullptr ? SetWindowsHookExW(WH_KEYBOARD_LL, hook, nullptr, 0) : nullptr;
  if (h == nullptr) return 1;
  ShowWindow(w, SW_SHOWNOACTIVATE);
  log_line("READY");
  std::thread(send_keys).detach();
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  UnhookWindowsHookEx(h);
  std::fclose(g_log);
  return 0;
}
