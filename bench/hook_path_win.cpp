// The keyboard hook path under real input: keys sent with SendInput reach a low-level hook
// on this thread's message loop, which times its own procedure from entry to return. The
// hooks are measured side by side in one run, in interleaved rounds: the agent's (its
// procedure, the portable key handler, the detectors over the composer) and an empty one
// that only calls CallNextHookEx. Prints median and 99th percentile per key in microseconds.
//
//   velmir-hook-bench.exe [keys per hook, default 2000]
//       "a" typed into a composer already 1000 characters long; the agent's hook also
//       once as it was before it followed the front window (asking the system per key)
//   velmir-hook-bench.exe [calls] --parts
//       what the agent's hook is made of, each part called on its own: the system calls it
//       makes per key and the portable key handler with the detectors
//   velmir-hook-bench.exe [keys per hook] --backend URL
//       "a", "a", Enter over and over, so every third key is a send the agent reports; the
//       agent's hook once without reporting and once reporting to the backend at URL (with
//       the access token in VELMIR_BENCH_TOKEN), which bench/slow_backend.py makes answer
//       each request after 20 s. Also prints how many reports the full queue dropped.
//   velmir-hook-bench.exe [drops, default 10] --dropped
//       the keyboard hook removed behind the agent's back while keys are typed, as the
//       system drops a hook that took too long: the time from the first key it missed to
//       the first key seen again after the run loop's check put the hooks back
// (Google Benchmark is not available for the Windows build, hence the plain timing loop.)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/slots.h"
#include "desktop/hooks.h"
#include "desktop/notice_window.h"
#include "desktop/run_loop.h"
#include "judgement/detect.h"
#include "os/clock.h"
#include "os/console.h"
#include "os/env.h"
#include "reporting/reporter.h"
#include "runtime/reporter_thread.h"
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

// The watched target, republished before each key as the composer watch does every pass.
velmir::capture::TargetSlot g_targets;
velmir::surfaces::WatchTarget g_target;

// Sends `count` key presses (with their releases), cycling through `keys`, and lets the
// hook see each.
std::vector<double> round(int count, const std::vector<WORD>& keys) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(count));
  g_samples = &samples;
  HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, timed_hook, nullptr, 0);
  if (hook == nullptr) {
    std::fprintf(stderr, "SetWindowsHookExW failed: %lu\n", GetLastError());
    std::exit(1);
  }
  for (int i = 0; i < count; ++i) {
    g_targets.publish_target(g_target, velmir::os::steady_now());
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = keys[static_cast<std::size_t>(i) % keys.size()];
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

void line(const char* name, const std::vector<double>& v) {
  std::printf("  %-28s median %8.2f us   p99 %8.2f us   (%zu keys)\n", name, percentile(v, 0.5), percentile(v, 0.99),
              v.size());
}

velmir::judgement::PolicyStore g_policy;
velmir::capture::HookWatch g_watch;  // every event stamped, as in the agent
velmir::desktop::NoticeCard* g_card = nullptr;  // the agent's notice window, once made

HookState agent_state(velmir::capture::AgentContext& ctx) {
  HookState state;
  state.ctx = &ctx;
  state.watch = &g_watch;
  state.env.judge.policy = &g_policy;
  state.env.current_target = [] {
    return g_targets.current_target(velmir::os::steady_now(), 0, [](velmir::surfaces::ProcessId) { return true; });
  };
  state.env.judge.hide_notice = [] {
    if (g_card != nullptr) g_card->hide();
  };
  return state;
}

// One drop: keys every 20 ms; the hook goes once a key was seen, and the gap runs from the
// first key sent after that to the first one seen again.
struct Drop {
  velmir::capture::AgentContext* ctx = nullptr;
  velmir::capture::HookPair* hooks = nullptr;
  std::string key;
  int phase = 0;
  std::size_t before = 0;
  LARGE_INTEGER first_missed{}, seen_again{};
  ULONGLONG started = 0;
};
Drop g_drop;

void send_a() {
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = 'A';
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

void CALLBACK drive_drop(HWND, UINT, UINT_PTR, DWORD) {
  Drop& d = g_drop;
  g_targets.publish_target(g_target, velmir::os::steady_now());  // as the composer watch does
  const std::size_t seen = d.ctx->buffer.text_of(d.key).size();
  if (GetTickCount64() - d.started > 20000) {
    PostQuitMessage(0);
    return;
  }
  if (d.phase == 0 && seen > 0) {
    UnhookWindowsHookEx(reinterpret_cast<HHOOK>(d.hooks->keyboard()));
    d.before = seen;
    d.phase = 1;
  } else if (d.phase == 1 && seen > d.before) {
    QueryPerformanceCounter(&d.seen_again);
    d.phase = 2;
    PostQuitMessage(0);
    return;
  }
  if (d.phase == 1 && d.first_missed.QuadPart == 0) QueryPerformanceCounter(&d.first_missed);
  send_a();
}

void dropped_hooks(int drops, const std::string& key) {
  std::vector<double> gaps;
  int lost = 0;
  for (int i = 0; i < drops; ++i) {
    velmir::capture::AgentContext ctx;
    HookState state = agent_state(ctx);
    velmir::capture::HookWatch watch;
    state.watch = &watch;
    state.env.translate = [](const velmir::capture::KeyPress&) { return std::string("a"); };
    velmir::desktop::publish_hook_state(&state);
    velmir::capture::HookPair hooks = velmir::desktop::agent_hooks();
    if (!hooks.start()) {
      std::fprintf(stderr, "hooks not installed\n");
      std::exit(1);
    }
    g_drop = {};
    g_drop.ctx = &ctx;
    g_drop.hooks = &hooks;
    g_drop.key = key;
    g_drop.started = GetTickCount64();
    velmir::desktop::HookCheck check;
    check.watch = &watch;
    check.timer = SetTimer(nullptr, 0, static_cast<UINT>(velmir::capture::kHookCheckPeriod.count()), nullptr);
    const UINT_PTR renewal = SetTimer(nullptr, 0, 300000, nullptr);
    const UINT_PTR driver = SetTimer(nullptr, 0, 20, drive_drop);
    g_targets.publish_target(g_target, velmir::os::steady_now());
    velmir::desktop::pump_messages(hooks, renewal, check);
    KillTimer(nullptr, driver);
    KillTimer(nullptr, renewal);
    KillTimer(nullptr, check.timer);
    hooks.stop();
    velmir::desktop::publish_hook_state(nullptr);
    if (g_drop.phase == 2) {
      gaps.push_back(micros(g_drop.seen_again.QuadPart - g_drop.first_missed.QuadPart) / 1000.0);
    } else {
      ++lost;
    }
  }
  std::printf("dropped keyboard hook: first missed key to a key seen again (ms)\n");
  std::printf("  median %8.1f ms   max %8.1f ms   (%zu drops, %d never came back; target under 1000 ms)\n",
              percentile(gaps, 0.5), gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end()), gaps.size(),
              lost);
}

}  // namespace

int main(int argc, char** argv) {
  int keys = 2000;
  std::string backend;
  bool parts = false;
  bool dropped = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--parts") == 0) {
      parts = true;
    } else if (std::strcmp(argv[i], "--dropped") == 0) {
      dropped = true;
    } else if (std::strcmp(argv[i], "--backend") == 0 && i + 1 < argc) {
      backend = argv[++i];
    } else {
      keys = std::max(12, std::atoi(argv[i]));
    }
  }
  QueryPerformanceFrequency(&g_freq);

  // A window of our own in front is the watched composer.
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
  g_target.executable = "chatgpt.exe";
  g_target.label = "ChatGPT";
  g_target.window = reinterpret_cast<velmir::surfaces::WindowHandle>(w);
  const std::string key = "chatgpt.exe#" + std::to_string(static_cast<std::intptr_t>(g_target.window));
  // The agent's notice window exists, so every clean key asks it to hide as in the agent.
  static velmir::desktop::NoticeCard card;
  g_card = &card;
  if (!card.create()) std::fprintf(stderr, "no notice window\n");

  if (dropped) {
    dropped_hooks(keys == 2000 ? 10 : keys, key);
    std::fflush(stdout);
    ExitProcess(0);
  }

  if (parts) {
    velmir::capture::AgentContext ctx;
    std::string prompt;
    while (prompt.size() < 1000) prompt += "please summarise the meeting notes from tuesday ";
    ctx.buffer.typed(key, prompt.substr(0, 1000));
    HookState state = agent_state(ctx);
    velmir::desktop::publish_hook_state(&state);
    state.env.translate = [](const velmir::capture::KeyPress&) { return std::string("a"); };
    state.env.foreground_window = [] { return g_target.window; };
    g_targets.publish_target(g_target, velmir::os::steady_now());
    const DWORD thread = GetWindowThreadProcessId(w, nullptr);
    const HKL layout = GetKeyboardLayout(thread);
    auto time_it = [&](const char* name, auto&& f) {
      std::vector<double> v;
      for (int i = 0; i < keys; ++i) {
        LARGE_INTEGER a, b;
        QueryPerformanceCounter(&a);
        f();
        QueryPerformanceCounter(&b);
        v.push_back(micros(b.QuadPart - a.QuadPart));
      }
      line(name, v);
    };
    std::printf("parts of the keyboard hook path, each called on its own\n");
    time_it("GetForegroundWindow", [] { (void)GetForegroundWindow(); });
    time_it("GetKeyState", [] { (void)GetKeyState(VK_CONTROL); });
    time_it("GetWindowThreadProcessId", [&] { (void)GetWindowThreadProcessId(w, nullptr); });
    time_it("GetClassNameW", [&] {
      wchar_t c[65];
      (void)GetClassNameW(w, c, 65);
    });
    time_it("GetKeyboardLayout", [&] { (void)GetKeyboardLayout(thread); });
    time_it("translate_key (ToUnicodeEx)", [&] { (void)velmir::desktop::translate_key({'A', false, false, false, 30}, layout); });
    time_it("PostMessageW", [&] { PostMessageW(w, WM_NULL, 0, 0); });
    pump();
    const std::string text = ctx.buffer.text_of(key);
    time_it("detectors, 1000 characters", [&] { (void)velmir::judgement::categories(text); });
    time_it("buffer: a key typed", [&] { (void)ctx.buffer.typed(key, "a"); });
    time_it("target slot read", [&] { (void)state.env.current_target(); });
    time_it("steady clock", [] { (void)velmir::os::steady_now(); });
    time_it("key handler, 1000 characters", [&] {
      (void)velmir::capture::on_key_down(&ctx, state.env, {'A', false, false, false, 30});
    });
    std::fflush(stdout);
    ExitProcess(0);
  }

  if (backend.empty()) {
    // The composer is already 1000 characters long, so every key runs the detectors over
    // the full composer.
    velmir::capture::AgentContext ctx;
    std::string prompt;
    while (prompt.size() < 1000) prompt += "please summarise the meeting notes from tuesday ";
    ctx.buffer.typed(key, prompt.substr(0, 1000));
    HookState state = agent_state(ctx);
    HookState asking = agent_state(ctx);
    asking.follow_foreground = false;
    std::vector<double> agent, ask, empty;
    for (int r = 0; r < 4; ++r) {
      g_agent = false;
      auto e = round(keys / 4, {'A'});
      empty.insert(empty.end(), e.begin(), e.end());
      g_agent = true;
      velmir::desktop::publish_hook_state(&state);
      auto a = round(keys / 4, {'A'});
      agent.insert(agent.end(), a.begin(), a.end());
      velmir::desktop::publish_hook_state(&asking);
      auto k = round(keys / 4, {'A'});
      ask.insert(ask.end(), k.begin(), k.end());
    }
    std::printf("keyboard hook path per key, composer of %zu characters\n",
                velmir::text::scalar_count(ctx.buffer.text_of(key)));
    line("agent hook", agent);
    line("agent hook, asking per key", ask);
    line("empty hook", empty);
    std::printf("  added        median %8.2f us   (target under 20 us)\n",
                percentile(agent, 0.5) - percentile(empty, 0.5));
    std::printf("  added when every key asks the system for the front window: median %8.2f us\n",
                percentile(ask, 0.5) - percentile(empty, 0.5));
    std::fflush(stdout);
    ExitProcess(0);
  }

  // Reporting to a backend that answers each request after 20 s: the reporter thread sits in
  // one request while the queue fills; the hook must not notice.
  const char* token = std::getenv("VELMIR_BENCH_TOKEN");
  velmir::os::CaptureConsole console;
  velmir::runtime::ReporterConfig rc;
  rc.api_base = backend;
  rc.access_token = [t = std::string(token ? token : "")]() -> std::expected<std::string, std::string> { return t; };
  char tmp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tmp);
  rc.data_dir = std::string(tmp) + "velmir-hook-bench-" + std::to_string(GetCurrentProcessId());
  rc.console = &console;
  rc.env = &velmir::os::process_env();
  rc.policy = &g_policy;
  auto started = velmir::runtime::start_reporter(std::move(rc));
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  const velmir::reporting::ReporterHandle reporter = *started;
  velmir::capture::AgentContext quiet, reporting;
  reporting.reporter = [reporter](velmir::reporting::ReportJob job) {
    velmir::reporting::enqueue_report(reporter, std::move(job));
  };
  HookState quiet_state = agent_state(quiet), reporting_state = agent_state(reporting);
  const std::vector<WORD> typing{'A', 'A', VK_RETURN};
  std::vector<double> empty, off, on;
  const auto t0 = velmir::os::steady_now();
  for (int r = 0; r < 4; ++r) {
    g_agent = false;
    auto e = round(keys / 4, typing);
    empty.insert(empty.end(), e.begin(), e.end());
    g_agent = true;
    velmir::desktop::publish_hook_state(&quiet_state);
    auto q = round(keys / 4, typing);
    off.insert(off.end(), q.begin(), q.end());
    velmir::desktop::publish_hook_state(&reporting_state);
    auto s = round(keys / 4, typing);
    on.insert(on.end(), s.begin(), s.end());
  }
  const double seconds = std::chrono::duration<double>(velmir::os::steady_now() - t0).count();
  std::printf("keyboard hook path per key while the backend answers each request after 20 s\n");
  std::printf("(\"a\", \"a\", Enter repeated: every third key is a reported send), %.0f s\n", seconds);
  line("agent hook, reporting", on);
  line("agent hook, not reporting", off);
  line("empty hook", empty);
  std::printf("  sends reported %zu, dropped by the full queue (%zu places): %llu\n", on.size() / 3,
              velmir::reporting::kQueueCapacity, static_cast<unsigned long long>(reporter.dropped_now()));
  std::fflush(stdout);
  // The reporter thread is still inside its first request; nothing to wait for.
  ExitProcess(0);
}
