// The composer watch and the keyboard hook while the UI Automation provider of the app in
// front never answers. The provider is a fake whose every call waits out the adapter's
// transaction time-out (1 s) and then fails, as a timed-out COM call does. The watch runs
// on its own thread with its real 400 ms period; the main thread presses a key every 5 ms
// through the portable key handler, as the hook procedure would, and records how long each
// took and whether it was judged (a fresh target in the slot). Two runs side by side: the
// provider used as it is, and behind the guard the agent puts in front of it.
//
//   velmir-hung-provider [seconds per run, default 8]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "capture/composer_watch.h"
#include "capture/keys.h"
#include "surfaces/guarded_ui_tree.h"

namespace {

using namespace velmir;
using Clock = std::chrono::steady_clock;
constexpr auto kTimeOut = std::chrono::milliseconds(1000);

// Every call waits out the time-out and fails.
struct HungTree final : surfaces::UiTree {
  std::atomic<int> calls{0};
  void hang() {
    ++calls;
    std::this_thread::sleep_for(kTimeOut);
  }
  surfaces::UiNode focused_element() override { hang(); return nullptr; }
  surfaces::UiNode element_from_window(surfaces::WindowHandle) override { hang(); return nullptr; }
  surfaces::UiNode parent(const surfaces::UiNode&) override { hang(); return nullptr; }
  std::vector<surfaces::UiNode> find_all(const surfaces::UiNode&, surfaces::TreeScope, std::optional<int>) override {
    hang();
    return {};
  }
};

// The stand-in AI app in front: a desktop app, resolved by its executable.
struct AppDesktop final : surfaces::Desktop {
  surfaces::UiTree* ui = nullptr;
  surfaces::WindowHandle foreground_window() override { return 7; }
  surfaces::ProcessId window_process_id(surfaces::WindowHandle) override { return 70; }
  std::optional<std::string> process_executable(surfaces::ProcessId) override { return "chatgpt.exe"; }
  surfaces::ProcessSnapshot process_snapshot() override { return {}; }
  std::vector<surfaces::PseudoConsole> pseudo_consoles() override { return {}; }
  surfaces::ConsoleTitles console_titles(const std::vector<surfaces::ProcessId>&) override { return {}; }
  bool extension_present(std::string_view) override { return false; }
  std::uint64_t tab_switch_count() override { return 0; }
  surfaces::UiTree* ui_tree() override { return ui; }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

struct Result {
  int passes = 0;
  double longest_pass_ms = 0;
  int provider_calls = 0;
  std::size_t keys = 0, judged = 0;
  double median_us = 0, p99_us = 0;
};

Result run(bool guarded, int seconds) {
  auto hung = std::make_unique<HungTree>();
  HungTree& provider = *hung;
  std::unique_ptr<surfaces::UiTree> tree = std::move(hung);
  if (guarded) tree = surfaces::guard_ui_tree(std::move(tree), [] { return Clock::now(); });
  AppDesktop desktop;
  desktop.ui = tree.get();
  capture::TargetSlot targets;
  capture::SendButtonSlot buttons;
  capture::ComposerMailbox mailbox;
  capture::ComposerWatchEnv env;
  env.desktop = &desktop;
  env.targets = &targets;
  env.buttons = &buttons;
  env.mailbox = &mailbox;
  env.foreground_class = [] { return std::string("StandInAssistant"); };

  Result r;
  std::atomic<bool> stop{false};
  std::thread watch_thread([&] {
    capture::ComposerWatch watch(env);
    while (!stop.load()) {
      const auto t0 = Clock::now();
      watch.pass(t0);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      r.longest_pass_ms = std::max(r.longest_pass_ms, ms);
      ++r.passes;
      std::this_thread::sleep_for(capture::kComposerWatchPeriod);
    }
  });

  capture::AgentContext ctx;
  capture::HookEnv hooks;
  hooks.current_target = [&] {
    return targets.current_target(Clock::now(), 0, [](surfaces::ProcessId) { return true; });
  };
  hooks.foreground_window = [] { return surfaces::WindowHandle{7}; };
  hooks.translate = [](const capture::KeyPress&) { return std::string("a"); };
  std::vector<double> us;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  while (Clock::now() < end) {
    const std::size_t before = ctx.buffer.recent().empty() ? 0 : ctx.buffer.text_of(ctx.buffer.current()).size();
    const auto t0 = Clock::now();
    capture::on_key_down(&ctx, hooks, {'A', false, false, false});
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    const std::size_t after = ctx.buffer.recent().empty() ? 0 : ctx.buffer.text_of(ctx.buffer.current()).size();
    ++r.keys;
    if (after != before) ++r.judged;
    if (after >= capture::kMaxTextChars / 2) ctx.buffer = capture::KeystrokeBuffer();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  watch_thread.join();
  r.provider_calls = provider.calls.load();
  r.median_us = percentile(us, 0.5);
  r.p99_us = percentile(us, 0.99);
  return r;
}

void print(const char* name, const Result& r) {
  std::printf("  %-22s %5d %12.0f %10d %9.1f %%  %9.2f %9.2f\n", name, r.passes, r.longest_pass_ms,
              r.provider_calls, r.keys ? 100.0 * static_cast<double>(r.judged) / static_cast<double>(r.keys) : 0.0,
              r.median_us, r.p99_us);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 8;
  std::printf("UI Automation provider that never answers (each call: %lld ms time-out), %d s per run\n",
              static_cast<long long>(kTimeOut.count()), seconds);
  std::printf("  %-22s %5s %12s %10s %11s  %9s %9s\n", "provider", "passes", "longest ms", "uia calls",
              "keys judged", "hook med", "p99 us");
  const Result raw = run(false, seconds);
  print("as it is", raw);
  const Result guarded = run(true, seconds);
  print("behind the guard", guarded);
  return 0;
}
