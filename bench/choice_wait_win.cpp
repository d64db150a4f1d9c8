// How long the keyboard hook keeps keys waiting while a Redact rewrites a long composer.
// A probe thread sends a key every 2 ms with SendInput and notes when; a low-level hook on
// the main thread notes when each probe reaches it. The Redact (5,000 characters, typed by
// the keystroke path into an edit box of this program) runs in interleaved rounds, side by
// side in one run: carried out on the main thread inside the choice handler; on a worker
// typing in the earlier bursts (64 units per SendInput call, then 4 ms); handed to the
// choice worker as it is, while the main thread keeps pumping; and no Redact at all, for
// as long as that round's worker took, for the machine's own noise. Prints, per way, the
// median over rounds of the longest wait, the 99th percentile and the median wait, of the
// longest SendInput call of the probe thread (ms), of how long the way ran (ms), and how
// many probes never reached the hook (the system gave up waiting for it and skipped it).
//
//   velmir-choice-bench.exe [rounds, default 5] [burst units, pause ms: in place of 64, 4]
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
#include "capture/keys.h"
#include "capture/redaction.h"
#include "desktop/choice.h"
#include "desktop/synthetic_input.h"
#include "desktop/watch.h"
#include "os/win/handles.h"
#include "ui/notice.h"

namespace {

constexpr ULONG_PTR kProbeMark = 0x5EED0000;
constexpr int kMaxProbes = 4096;

LARGE_INTEGER g_freq;
LONGLONG g_sent[kMaxProbes];
std::vector<double> g_waits;  // main thread
std::atomic<int> g_probes_sent{0};
double g_longest_send = 0;  // probe thread: the longest SendInput call of the round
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
velmir::desktop::ChoiceWorker g_worker;

LRESULT CALLBACK reply_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  if (msg == velmir::desktop::kChoiceDoneMessage) {
    g_worker.finish(*g_ctx, lp, nullptr);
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
std::atomic<bool> g_sender_done{false};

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
    // Where the system hands the event to the hooks before SendInput returns (Wine), a
    // hook thread that does not answer holds the sender here, whether or not the hook is
    // skipped in the end.
    LARGE_INTEGER after;
    QueryPerformanceCounter(&after);
    g_longest_send = std::max(g_longest_send, millis(after.QuadPart - now.QuadPart));
    Sleep(2);
  }
  g_sender_done = true;
}

struct Round {
  double longest = 0, median = 0, stall = 0, p99 = 0, span = 0;
  int sent = 0, seen = 0;  // a probe never seen was skipped: the hook did not answer in time
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

enum class Way { HookThread, Bursts, Worker, Idle };
constexpr int kWays = 4;

// The typing the worker used before: bursts of 64 units (128 events) per SendInput call
// with a 4 ms pause, kept here to measure against the current typing in the same run.
std::size_t g_burst_units = 64;
DWORD g_burst_pause = 4;

void type_in_bursts(const std::string& text) {
  for (std::size_t pos = 0; pos < text.size(); pos += g_burst_units) {
    std::vector<INPUT> events;
    for (std::size_t i = pos; i < std::min(text.size(), pos + g_burst_units); ++i) {
      for (DWORD up : {DWORD{0}, DWORD{KEYEVENTF_KEYUP}}) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wScan = static_cast<WORD>(static_cast<unsigned char>(text[i]));
        in.ki.dwFlags = KEYEVENTF_UNICODE | up;
        in.ki.dwExtraInfo = velmir::capture::agent_input_mark();
        events.push_back(in);
      }
    }
    SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
    Sleep(g_burst_pause);
  }
}

void select_all_and_type_in_bursts(const std::string& text) {
  Sleep(30);
  INPUT keys[4] = {};
  const WORD vks[4] = {VK_CONTROL, 'A', 'A', VK_CONTROL};
  for (int i = 0; i < 4; ++i) {
    keys[i].type = INPUT_KEYBOARD;
    keys[i].ki.wVk = vks[i];
    keys[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
    keys[i].ki.dwExtraInfo = velmir::capture::agent_input_mark();
  }
  SendInput(4, keys, sizeof(INPUT));
  Sleep(20);
  type_in_bursts(text);
}

// The choice worker as it is, with the earlier typing in place of the current one.
void redact_in_bursts(velmir::capture::AgentContext& ctx) {
  const velmir::capture::ChoicePlan plan = velmir::capture::plan_notice_choice(&ctx, velmir::ui::kChoiceRedact);
  velmir::capture::ChoiceResult result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    velmir::os::win::ComApartment com(COINIT_APARTMENTTHREADED);
    std::string error;
    auto tree = com.ok() ? velmir::desktop::make_ui_automation_tree(error) : nullptr;
    velmir::capture::ChoiceEffects fx;
    fx.select_all_and_type = select_all_and_type_in_bursts;
    fx.wait = [](std::chrono::milliseconds ms) { Sleep(static_cast<DWORD>(ms.count())); };
    fx.automation = tree.get();
    result = velmir::capture::carry_out_plan(plan, fx);
    done = true;
  });
  while (!done) pump_for(5);
  worker.join();
  velmir::capture::finish_plan(ctx, plan, result, nullptr);
}

DWORD g_last_redact_ms = 500;

double percentile99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

Round redact_once(Way way, HWND edit) {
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
  pump_for(100);

  g_waits.clear();
  g_longest_send = 0;
  g_choice_done = false;
  std::atomic<bool> stop{false};
  g_sender_done = false;
  std::thread sender(probe, std::ref(stop));
  pump_for(20);
  const ULONGLONG began = GetTickCount64();
  if (way == Way::Idle) {
    // The floor: the same probes with no Redact at all, for as long as the last Redact
    // on the worker took. The longest of more probes is longer by chance alone, so a
    // shorter floor would flatter it.
    pump_for(g_last_redact_ms);
  } else if (way == Way::Bursts) {
    redact_in_bursts(ctx);
  } else if (way == Way::Worker) {
    g_worker.run_notice_choice(ctx, velmir::ui::kChoiceRedact);
    while (!g_choice_done) pump_for(5);
  } else {
    // As the handler did before: everything on the thread that answers the hooks.
    velmir::capture::ChoiceEffects fx;
    fx.select_all_and_type = velmir::desktop::select_all_and_type;
    fx.wait = [](std::chrono::milliseconds ms) { Sleep(static_cast<DWORD>(ms.count())); };
    velmir::capture::on_notice_choice(&ctx, velmir::ui::kChoiceRedact, fx);
  }
  const double span = static_cast<double>(GetTickCount64() - began);
  if (way == Way::Worker) g_last_redact_ms = static_cast<DWORD>(span);
  stop = true;
  // Keep answering the hook until the sender is out of its last SendInput: joining it
  // while that call waits on this thread would hold the probe for the system's time-out.
  while (!g_sender_done) pump_for(2);
  sender.join();
  // Every probe sent reaches the hook; the last ones after the Redact has ended.
  for (int i = 0; i < 200 && static_cast<int>(g_waits.size()) < g_probes_sent; ++i) pump_for(5);
  Round r;
  r.sent = g_probes_sent;
  r.stall = g_longest_send;
  r.seen = static_cast<int>(g_waits.size());
  r.longest = g_waits.empty() ? 0 : *std::max_element(g_waits.begin(), g_waits.end());
  r.median = median(g_waits);
  r.p99 = percentile99(g_waits);
  r.span = span;
  g_ctx = nullptr;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (argc > 3) {  // another burst size and pause to try in place of the earlier ones
    g_burst_units = static_cast<std::size_t>(std::max(1, std::atoi(argv[2])));
    g_burst_pause = static_cast<DWORD>(std::max(0, std::atoi(argv[3])));
  }
  QueryPerformanceFrequency(&g_freq);

  WNDCLASSW rc{};
  rc.lpfnWndProc = reply_proc;
  rc.hInstance = GetModuleHandleW(nullptr);
  rc.lpszClassName = L"VelmirChoiceBenchReply";
  RegisterClassW(&rc);
  HWND reply = CreateWindowExW(0, rc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, rc.hInstance, nullptr);
  g_worker.set_reply_window(reply);

  // The application being typed into has its own thread, as it has its own process in
  // real use: the hook thread must not be the one that takes 5,000 characters.
  std::atomic<HWND> edit_box{nullptr};
  std::thread app([&edit_box, instance = rc.hInstance] {
    HWND frame = CreateWindowExW(0, L"STATIC", L"choice bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 640,
                                 400, nullptr, nullptr, instance, nullptr);
    HWND e = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL, 0, 0, 620, 360,
                             frame, nullptr, instance, nullptr);
    SendMessageW(e, EM_SETLIMITTEXT, 0, 0);
    SetFocus(e);
    edit_box = e != nullptr ? e : HWND_BROADCAST;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  });
  while (edit_box == nullptr) Sleep(1);
  HWND edit = edit_box == HWND_BROADCAST ? nullptr : edit_box.load();
  HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, probe_hook, nullptr, 0);
  if (hook == nullptr || edit == nullptr) {
    std::fprintf(stderr, "could not set up the hook or the edit box: %lu\n", GetLastError());
    std::exit(1);
  }

  std::vector<double> longest[kWays], typical[kWays], stall[kWays], p99[kWays], span[kWays];
  int sent[kWays] = {}, seen[kWays] = {};
  for (int i = 0; i < rounds; ++i) {
    for (int way = 0; way < kWays; ++way) {
      Round r = redact_once(static_cast<Way>(way), edit);
      longest[way].push_back(r.longest);
      typical[way].push_back(r.median);
      p99[way].push_back(r.p99);
      span[way].push_back(r.span);
      stall[way].push_back(r.stall);
      sent[way] += r.sent;
      seen[way] += r.seen;
    }
  }
  UnhookWindowsHookEx(hook);
  PostMessageW(GetAncestor(edit, GA_ROOT), WM_QUIT, 0, 0);
  app.join();
  std::printf("Redact of a 5,000-character composer, %d rounds; hook waits of keys sent meanwhile (ms)\n", rounds);
  char bursts[64];
  std::snprintf(bursts, sizeof bursts, "worker, %zu-unit bursts", g_burst_units);
  const char* names[kWays] = {"on the hook thread", bursts, "on the choice worker", "no Redact (the floor)"};
  for (int way = 0; way < kWays; ++way) {
    std::printf("  %-24s longest wait %8.2f   99th %6.2f   median wait %6.2f   longest SendInput %8.2f   over %6.0f"
                "   keys skipped %d of %d\n",
                names[way], median(longest[way]), median(p99[way]), median(typical[way]), median(stall[way]),
                median(span[way]), sent[way] - seen[way],
                sent[way]);
  }
  const double after = median(longest[2]);
  if (after > 0) {
    std::printf("  ratio of longest waits, hook thread / worker: %.1fx; earlier bursts / worker: %.1fx\n",
                median(longest[0]) / after, median(longest[1]) / after);
  }
  return 0;
}
