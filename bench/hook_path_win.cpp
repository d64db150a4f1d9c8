// The keyboard hook path under real input: keys sent with SendInput reach a low-level hook
// on this thread's message loop, which times its own procedure from entry to return. Two
// hooks are measured side by side in one run: the agent's (its procedure, the portable key
// handler, the detectors over a 1000-character composer) and an empty one that only calls
// CallNextHookEx. Prints median and 99th percentile per key in microseconds.
//
//   velmir-hook-bench.exe [keys per round, default 2000]
// (Google Benchmark is not available for the Windows build, hence the plain timing loop.)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/hooks.h"
#include "desktop/queries.h"
#include "text/unicode.h"

namespace {

using velmir::desktop::HookState;

LARGE_INTEGER g_freq;
std::vector<double>* g_samples = nullptr;
bool g_agent = false;

double micros(LONGLONG ticks) { return static_cast<double>(ticks) * 1e6 / static_cast<double>(g_freq.QuadPart); }

LRESULT CALLBACK timed_hook(int code, WPARAM wp, LPARAM lp) noexcept {
  LARGE_INTEGER a, b;
  QueryPerformanceCounter(&a);
  // The agent's procedure calls CallNextHookEx itself; the empty one does only that.
  const LRESULT r = g_agent ? velmir::desktop::keyboard_hook_proc(code, wp, lp)
                            : CallNextHookEx(nullptr, code, wp, lp);
  QueryPerformanceCounter(&b);
  if (code >= 0 && wp == WM_KEYDOWN && g_samples != nullptr) g_samples->push_back(micros(b.QuadPart - a.QuadPart));
  return r;
}

void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// Sends `count` presses of "a" (with their releases) and lets the hook see each.
std::vector<double> round(int count) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(count));
  g_samples = &samples;
  HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, timed_hook, nullptr, 0);
  if (hook == nullptr) {
    std::fprintf(stderr, "SetWindowsHookExW failed: %lu\n", GetLastError());
    std::exit(1);
  }
  for (int i = 0; i < count; ++i) {
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = 'A';
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
    // The hook runs inside this thread's message retrieval.
    for (int spin = 0; spin < 200 && samples.size() <= static_cast<std::size_t>(i); ++spin) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
      pump();
    }
  }
  UnhookWindowsHookEx(hook);
  g_samples = nullptr;
  return samples;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  QueryPerformanceFrequency(&g_freq);

  // A window of our own in front is the watched composer; its text is already 1000
  // characters long, so every key runs the detectors over the full composer.
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VelmirBenchComposer";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, wc.lpszClassName, L"bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                           200, 100, nullptr, nullptr, wc.hInstance, nullptr);
  for (int i = 0; i < 100 && GetForegroundWindow() != w; ++i) {
    SetForegroundWindow(w);
    pump();
    Sleep(10);
  }
  velmir::capture::AgentContext ctx;
  velmir::surfaces::WatchTarget target;
  target.executable = "chatgpt.exe";
  target.label = "ChatGPT";
  target.window = reinterpret_cast<velmir::surfaces::WindowHandle>(w);
  const std::string key = "chatgpt.exe#" + std::to_string(static_cast<std::intptr_t>(target.window));
  std::string prompt;
  while (prompt.size() < 1000) prompt += "please summarise the meeting notes from tuesday ";
  ctx.buffer.typed(key, prompt.substr(0, 1000));
  HookState state;
  state.ctx = &ctx;
  state.env.current_target = [&] { return std::optional<velmir::surfaces::WatchTarget>(target); };
  state.env.foreground_window = [] { return velmir::desktop::foreground_window(); };
  state.env.is_credential_prompt = [] { return velmir::desktop::is_credential_prompt(); };
  velmir::desktop::publish_hook_state(&state);

  std::vector<double> agent, empty;
  // Interleaved rounds, so both hooks see the same machine load.
  for (int r = 0; r < 4; ++r) {
    g_agent = false;
    auto e = round(keys / 4);
    empty.insert(empty.end(), e.begin(), e.end());
    g_agent = true;
    auto a = round(keys / 4);
    agent.insert(agent.end(), a.begin(), a.end());
  }
  const double am = percentile(agent, 0.5), a99 = percentile(agent, 0.99);
  const double em = percentile(empty, 0.5), e99 = percentile(empty, 0.99);
  std::printf("keyboard hook path per key, %zu/%zu keys, composer of %zu characters\n", agent.size(),
              empty.size(), velmir::text::scalar_count(ctx.buffer.text_of(key)));
  std::printf("  agent hook   median %8.2f us   p99 %8.2f us\n", am, a99);
  std::printf("  empty hook   median %8.2f us   p99 %8.2f us\n", em, e99);
  std::printf("  added        median %8.2f us   (target under 20 us)\n", am - em);
  DestroyWindow(w);
  return 0;
}
