// The agent's windows timed under Wine: one paint of the notice card (the "Not sent"
// card with its two buttons), both a repaint with nothing changed (the kept drawing copied
// in) and one after the pointer moved onto or off a button (drawn again), and one step of the
// presence badge controller with five target windows of another process (window walk,
// badge placement and occlusion). Prints the median and the 99th percentile in
// microseconds.
//
//   velmir-windows-bench.exe [rounds, default 500]
// (Google Benchmark is built for the host only, hence the plain timing loop.)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/notice_window.h"
#include "desktop/presence.h"
#include "desktop/screen_win.h"
#include "os/win/handles.h"
#include "storage/switches.h"
#include "ui/notice_card.h"
#include "ui/notice_preview.h"

namespace {

using namespace velmir;

void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

void report(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  const double median = us[us.size() / 2];
  const double p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  std::printf("%-34s median %8.1f us   p99 %8.1f us   (%zu rounds)\n", what, median, p99, us.size());
}

// Child mode: five visible 800 x 600 windows, side by side, until killed.
int run_targets() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VelmirBenchTarget";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassW(&wc);
  for (int i = 0; i < 5; ++i) {
    HWND w = CreateWindowExW(0, wc.lpszClassName, L"bench target", WS_OVERLAPPEDWINDOW, 40 * i, 30 * i, 800,
                             600, nullptr, nullptr, wc.hInstance, nullptr);
    ShowWindow(w, SW_SHOWNOACTIVATE);
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

std::vector<HWND> windows_of(DWORD pid) {
  struct Find {
    DWORD pid;
    std::vector<HWND> out;
  } find{pid, {}};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* f = reinterpret_cast<Find*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == f->pid && IsWindowVisible(w)) f->out.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--targets") return run_targets();
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
  LARGE_INTEGER freq;
  QueryPerformanceFrequency(&freq);

  desktop::NoticeCard card_window;
  desktop::PresenceController presence;
  if (!card_window.create() || !presence.create()) {
    std::fprintf(stderr, "could not create the windows\n");
    return 1;
  }
  card_window.show(ui::notice_preview_samples()[1]);
  for (int i = 0; i < 50 && !card_window.shown(); ++i) {
    pump();
    Sleep(10);
  }
  HWND card = card_window.hwnd();
  std::vector<double> paint;
  for (int i = 0; i < rounds; ++i) {
    InvalidateRect(card, nullptr, FALSE);
    UpdateWindow(card);  // paints now, on this thread
    paint.push_back(static_cast<double>(card_window.last_paint_time().count()) / 1000.0);
  }
  report("notice paint, unchanged", paint);

  // The pointer moves onto the first button and off again: each move changes the hover
  // and the card is drawn anew.
  const auto& sample = ui::notice_preview_samples()[1];
  const auto buttons = ui::layout_buttons(sample.variant, false, !sample.detail.empty(),
                                          ui::kNoticeCollapsedHeight, storage::BlockAction::Both);
  const ui::Rect b = ui::scale_rect(buttons.front().rect, desktop::window_dpi(card));
  const LPARAM on_button = MAKELPARAM((b.left + b.right) / 2, (b.top + b.bottom) / 2);
  const LPARAM off_button = MAKELPARAM(2, 2);
  std::vector<double> hover;
  for (int i = 0; i < rounds; ++i) {
    SendMessageW(card, WM_MOUSEMOVE, 0, i % 2 == 0 ? on_button : off_button);
    UpdateWindow(card);
    hover.push_back(static_cast<double>(card_window.last_paint_time().count()) / 1000.0);
  }
  report("notice paint, hover changed", hover);

  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" --targets";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &started)) {
    std::fprintf(stderr, "could not start the target windows\n");
    return 1;
  }
  const velmir::os::win::unique_process_information pi(started);
  std::vector<HWND> targets;
  for (int i = 0; i < 300 && targets.size() < 5; ++i) {
    Sleep(20);
    targets = windows_of(pi.process_id);
  }
  std::vector<ui::MarkerTarget> list;
  for (HWND w : targets) {
    RECT r;
    GetWindowRect(w, &r);
    list.push_back({"Velmir \u00b7 ChatGPT", reinterpret_cast<surfaces::WindowHandle>(w),
                    {r.left, r.top, r.right, r.bottom}, false});
  }
  presence.apply(list);  // creates the badges
  pump();
  // Each round also times one call that asks the window server about another process's
  // window: on a loaded machine that round trip, not our code, sets what a step costs.
  std::vector<double> step;
  std::vector<double> server_call;
  const auto since = [&](const LARGE_INTEGER& a) {
    LARGE_INTEGER b;
    QueryPerformanceCounter(&b);
    return static_cast<double>(b.QuadPart - a.QuadPart) * 1e6 / static_cast<double>(freq.QuadPart);
  };
  for (int i = 0; i < rounds; ++i) {
    LARGE_INTEGER a;
    QueryPerformanceCounter(&a);
    presence.apply(list);
    step.push_back(since(a));
    RECT r;
    QueryPerformanceCounter(&a);
    GetWindowRect(targets.front(), &r);
    server_call.push_back(since(a));
  }
  report("badge step, five targets", step);
  report("one window-server call", server_call);
  std::printf("badges shown: %zu of %zu targets\n", presence.shown_badges().size(), list.size());
  TerminateProcess(pi.process.get(), 0);
  return 0;
}
