// How long the keyboard hook keeps keys waiting while a Redact rewrites a long composer.
// A probe thread sends a key every 2 ms with SendInput and notes when; a low-level hook on
// the main thread notes when each probe reaches it. The Redact (5,000 characters, typed by
// the keystroke path into an edit box of this program) runs in interleaved rounds two ways,
// side by side in one run: carried out on the main thread inside the choice handler, and
// handed to the choice worker while the main thread keeps pumping. Prints, per way, the
// median over rounds of the longest wait and of the median wait, in milliseconds.
//
//   velmir-choice-bench.exe [rounds, default 5]
// (Google Benchmark is not available for the Windows build, hence the plain timing loop.)
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "capture/agent_context.h"
#include "capture/redaction.h"
#include "desktop/choice.h"
#include "desktop/synthetic_input.h"
#include "ui/notice.h"

namespace {

constexpr ULONG_PTR kProbeMark = 0x5EED0000;
constexpr int kMaxProbes = 4096;

LARGE_INTEGER g_freq;
LONGLONG g_sent[kMaxProbes];
std::vector<double> g_waits;  // main thread
std::atomic<int> g_probes_sent{0};
bool g_choice_done = false;

double millis(LONGLONG ticks) { return static_cast<double>(ticks) * 1e3 / static_cast<double>(g_freq.QuadPart); }

LRESULT CALLBACK probe_hook(int code, WPARAM wp, LPARAM lp) noexcept {
  if (code >= 0 && wp == WM_KEYDOWN) {
    const auto* e = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
    if ((e->dwExtraInfo & 0xFFFF0000u) == kProbeMark) {
      LARGE_INTEGER now;
      QueryPerformanceCounter(&now);
      const auto seq = static_cast<int>(e->dwExtraInfo & 0xFFFFu);
      if (seq < kMaxProbes) g_waits.push_back(millis(now.QuadPart - g_sent[seq]));
      return 1;  // the probe is nobody else's business
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

velmir::capture::AgentContext* g_ctx = nullptr;

LRESULT CALLBACK reply_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  if (msg == velmir::desktop::kChoiceDoneMessage) {
    velmir::desktop::finish_choice(*g_ctx, lp, nullptr);
    g_choice_done = true;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void pump_for(DWORD ms) {
  const ULONGLONG until = GetTickCount64() + ms;
  MSG m;
  while (GetTickCount64() < until) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
}

// Sends probes every 2 ms until told to stop.
void probe(std::atomic<bool>& stop) {
  int seq = 0;
  while (!stop && seq < kMaxProbes) {
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = VK_F24;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    in[0].ki.dwExtraInfo = in[1].ki.dwExtraInfo = kProbeMark | static_cast<ULONG_PTR>(seq);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    g_sent[seq] = now.QuadPart;
    ++seq;
    g_probes_sent = seq;
    SendInput(2, in, sizeof(INPUT));
    Sleep(2);
  }
}

struct Round {
  double longest = 0, median = 0;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Round redact_once(bool on_worker, HWND edit) {
  velmir::capture::AgentContext ctx;
  g_ctx = &ctx;
  std::string text(4979, 'x');
  text += " 123-45-6789 tail";  // 5,000 characters with a finding near the end
  const std::string key = "bench.exe#" + std::to_string(reinterpret_cast<std::intptr_t>(GetAncestor(edit, GA_ROOT)));
  ctx.buffer.replace(key, text);
  ctx.buffer.rewrite_confirmed(key);
  ctx.buffer.touch(key);
  SetWindowTextW(edit, std::wstring(text.begin(), text.end()).c_str());
  SetForegroundWindow(GetAncestor(edit, GA_ROOT));
  SetFocus(edit);
  pump_for(100);

  g_waits.clear();
  g_choice_done = false;
  std::atomic<bool> stop{false};
  std::thread sender(probe, std::ref(stop));
  pump_for(20);
  if (on_worker) {
    velmir::desktop::run_notice_choice(ctx, velmir::ui::kChoiceRedact);
    while (!g_choice_done) pump_for(5);
  } else {
    // As the handler did before: everything on the thread that answers the hooks.
    velmir::capture::ChoiceEffects fx;
    fx.select_all_and_type = velmir::desktop::select_all_and_type;
    fx.wait = [](std::chrono::milliseconds ms) { Sleep(static_cast<DWORD>(ms.count())); };
    velmir::capture::on_notice_choice(&ctx, velmir::ui::kChoiceRedact, fx);
  }
  stop = true;
  sender.join();
  // Every probe sent reaches the hook; the last ones after the Redact has ended.
  for (int i = 0; i < 200 && static_cast<int>(g_waits.size()) < g_probes_sent; ++i) pump_for(5);
  Round r;
  r.longest = g_waits.empty() ? 0 : *std::max_element(g_waits.begin(), g_waits.end());
  r.median = median(g_waits);
  g_ctx = nullptr;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  QueryPerformanceFrequency(&g_freq);

  WNDCLASSW rc{};
  rc.lpfnWndProc = reply_proc;
  rc.hInstance = GetModuleHandleW(nullptr);
  rc.lpszClassName = L"VelmirChoiceBenchReply";
  RegisterClassW(&rc);
  HWND reply = CreateWindowExW(0, rc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, rc.hInstance, nullptr);
  velmir::desktop::set_choice_window(reply);

  HWND frame = CreateWindowExW(0, L"STATIC", L"choice bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 640, 400,
                               nullptr, nullptr, rc.hInstance, nullptr);
  HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL, 0, 0, 620,
                              360, frame, nullptr, rc.hInstance, nullptr);
  SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
  HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, probe_hook, nullptr, 0);
  if (hook == nullptr || edit == nullptr) {
    std::fprintf(stderr, "could not set up the hook or the edit box: %lu\n", GetLastError());
    return 1;
  }

  std::vector<double> longest[2], typical[2];
  for (int i = 0; i < rounds; ++i) {
    for (int way = 0; way < 2; ++way) {
      Round r = redact_once(way == 1, edit);
      longest[way].push_back(r.longest);
      typical[way].push_back(r.median);
    }
  }
  UnhookWindowsHookEx(hook);
  std::printf("Redact of a 5,000-character composer, %d rounds; hook waits of keys sent meanwhile (ms)\n", rounds);
  const char* names[2] = {"on the hook thread", "on the choice worker"};
  for (int way = 0; way < 2; ++way) {
    std::printf("  %-22s longest wait: median %8.2f   median wait: median %8.2f\n", names[way],
                median(longest[way]), median(typical[way]));
  }
  const double after = median(longest[1]);
  if (after > 0) std::printf("  ratio of longest waits: %.1fx\n", median(longest[0]) / after);
  return 0;
}
