// A terminal tab whose title keeps changing (a tool's spinner or progress count), with the
// tab watch's events and the composer watch's passes played for one minute on a fake
// desktop: the tab stays the same target, and the title readers started (each one a
// process) stay few. The run prints the count it measured.
#include <gtest/gtest.h>

#include <cstdio>

#include "capture/composer_watch.h"
#include "capture/tab_events.h"
#include "surfaces/memory_ui_tree.h"
#include "surfaces/terminals.h"

namespace velmir::capture {
namespace {

using std::chrono::milliseconds;
using surfaces::UiProps;

// Windows Terminal (window 100) with two tabs: session 20, whose tree runs `tool`, and a
// plain shell in session 30. Console titles come through a real title cache; every miss
// stands for one title reader started.
class TerminalDesktop final : public surfaces::Desktop {
 public:
  explicit TerminalDesktop(const std::string& tool) {
    snapshot = {{10, 1, "windowsterminal.exe"}, {20, 10, "openconsole.exe"}, {21, 20, "pwsh.exe"},
                {22, 21, tool},                 {30, 10, "openconsole.exe"}, {31, 30, "cmd.exe"}};
    auto root = ui.add_window(100);
    auto tab = UiProps().with_type(surfaces::control_type::TabItem);
    busy_tab = ui.add(root, tab.with_selected(true));
    ui.add(root, tab.with_name("cmd").with_selected(false));
  }
  surfaces::WindowHandle foreground_window() override { return 100; }
  surfaces::ProcessId window_process_id(surfaces::WindowHandle) override { return 10; }
  std::optional<std::string> process_executable(surfaces::ProcessId) override { return "windowsterminal.exe"; }
  surfaces::ProcessSnapshot process_snapshot() override { return snapshot; }
  std::vector<surfaces::PseudoConsole> pseudo_consoles() override { return {{100, 20}, {100, 30}}; }
  surfaces::ConsoleTitles console_titles(const std::vector<surfaces::ProcessId>& sessions) override {
    const std::string request = surfaces::title_request(sessions);
    if (auto hit = cache.get(request, now)) return *hit;
    ++readers_started;
    surfaces::ConsoleTitles t{{20, title}, {30, "cmd"}};
    cache.put(request, t, now);
    return t;
  }
  bool extension_present(std::string_view) override { return false; }
  std::uint64_t tab_switch_count() override { return switches.count.load(); }
  surfaces::UiTree* ui_tree() override { return &ui; }

  // The tool sets its console title; the terminal shows it on the tab.
  void set_title(std::string t) {
    title = t;
    busy_tab->props.name = std::move(t);
  }

  surfaces::ProcessSnapshot snapshot;
  surfaces::MemoryUiTree ui;
  std::shared_ptr<surfaces::MemoryElement> busy_tab;
  surfaces::ConsoleTitleCache cache;
  TabSwitches switches;
  surfaces::KnownTabNames names;
  surfaces::Instant now = surfaces::Instant{} + std::chrono::hours(1);
  std::string title;
  int readers_started = 0;
};

TEST(TabTitles, ATitleThatChangesTenTimesASecondKeepsItsTargetAndStartsFewReaders) {
  struct Case {
    const char* tool;
    bool watched;
    int max_readers;  // per minute
  } cases[] = {
      // The AI tab: found by its title once, then known by its place and its process tree.
      {"claude.exe", true, 1},
      // A plain tab with a spinner: never watched; titles read at most once per lifetime.
      {"npm.exe", false, 1 + 60000 / 1200},
  };
  for (const auto& c : cases) {
    TerminalDesktop d(c.tool);
    TargetSlot targets;
    SendButtonSlot buttons;
    ComposerMailbox mailbox;
    ComposerWatchEnv env;
    env.desktop = &d;
    env.targets = &targets;
    env.buttons = &buttons;
    env.mailbox = &mailbox;
    ComposerWatch watch(env);

    const char* spinner[] = {"\u280B", "\u2819", "\u2839", "\u2838"};
    d.set_title(std::string(spinner[0]) + " claude 0%");
    d.names.reset({d.title, "cmd"});
    watch.pass(d.now);
    const surfaces::Instant start = d.now;
    surfaces::Instant last_pass = d.now;
    int unwatched_passes = 0;
    for (int step = 1; step <= 600; ++step) {
      d.now = start + milliseconds(100 * step);
      d.set_title(std::string(spinner[step % 4]) + " claude " + std::to_string(step / 6) + "%");
      tab_renamed(d.title, d.names, d.switches);  // the tab watch's name event
      // The composer watch: woken by the event, or after its 400 ms wait.
      if (d.switches.switched.exchange(0) != 0 || d.now - last_pass >= kComposerWatchPeriod) {
        watch.pass(d.now);
        last_pass = d.now;
        const bool watched = targets.current_target(d.now, d.switches.count.load(),
                                                    [](surfaces::ProcessId) { return true; })
                                 .has_value();
        if (watched != c.watched) ++unwatched_passes;
      }
    }
    std::printf("%s tab, title changing 10 times a second: %d title readers in one minute\n", c.tool,
                d.readers_started);
    EXPECT_LE(d.readers_started, c.max_readers) << c.tool;
    EXPECT_EQ(unwatched_passes, 0) << c.tool;
    EXPECT_EQ(d.switches.count.load(), 0u) << c.tool;  // a rename is not a tab switch
  }
}

}  // namespace
}  // namespace velmir::capture
