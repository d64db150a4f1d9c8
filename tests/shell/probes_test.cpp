#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "shell/probes.h"
#include "surfaces/memory_ui_tree.h"

namespace velmir::shell {
namespace {

using namespace surfaces;

class FakeDesktop final : public Desktop {
 public:
  WindowHandle foreground = 0;
  std::map<WindowHandle, ProcessId> owners;
  std::map<ProcessId, std::string> executables;
  ProcessSnapshot snapshot;
  std::vector<PseudoConsole> pseudo;
  ConsoleTitles titles;
  bool extension = false;

  WindowHandle foreground_window() override { return foreground; }
  ProcessId window_process_id(WindowHandle w) override { return owners.contains(w) ? owners[w] : 0; }
  std::optional<std::string> process_executable(ProcessId pid) override {
    if (!executables.contains(pid)) return std::nullopt;
    return executables[pid];
  }
  ProcessSnapshot process_snapshot() override { return snapshot; }
  std::vector<PseudoConsole> pseudo_consoles() override { return pseudo; }
  ConsoleTitles console_titles(const std::vector<ProcessId>& ids) override {
    ConsoleTitles some;
    for (const auto id : ids) {
      if (titles.contains(id)) some[id] = titles[id];
    }
    return some;
  }
  bool extension_present(std::string_view) override { return extension; }
  std::uint64_t tab_switch_count() override { return 0; }
  UiTree* ui_tree() override { return nullptr; }

  void window(WindowHandle w, ProcessId pid, std::string exe) {
    owners[w] = pid;
    executables[pid] = std::move(exe);
  }
};

const Instant t0{};

TEST(ForegroundProbe, OneLinePerChangeWithWhatTheCatalogMakesOfIt) {
  FakeDesktop d;
  MemoryUiTree ui;
  d.window(0x10, 1, "chatgpt.exe");
  d.window(0x20, 2, "chrome.exe");
  d.window(0x30, 3, "windowsterminal.exe");
  d.window(0x40, 4, "winword.exe");
  d.window(0x50, 5, "notepad.exe");
  const std::string long_url = "https://chatgpt.com/c/" + std::string(60, 'a');
  ui.add(ui.add_window(0x20), UiProps().with_type(control_type::Edit).with_value(long_url));
  // The terminal runs claude under a shell in its only session.
  d.snapshot = {{3, 1, "windowsterminal.exe"}, {7, 3, "openconsole.exe"}, {8, 7, "pwsh.exe"},
                {9, 8, "claude.exe"}};
  d.pseudo = {{0x30, 7}};

  ForegroundProbe probe;
  os::CaptureConsole c;
  for (const WindowHandle w : {WindowHandle{0x10}, WindowHandle{0x10}, WindowHandle{0x20}, WindowHandle{0x30},
                               WindowHandle{0x40}, WindowHandle{0x50}, WindowHandle{0}, WindowHandle{0x10}}) {
    d.foreground = w;
    probe.pass(d, &ui, t0, c);
  }
  const std::string b(28, ' ');
  EXPECT_EQ(c.stdout_text,
            "chatgpt.exe                  \u2192 ChatGPT  [Always]\n"
            "chrome.exe                   \u2192 Chrome  [IfAITabActive]\n" +
                b + "   no extension here \u2192 agent covers AI tabs too\n" + b + "   url: " + long_url.substr(0, 59) +
                "\u2026  \u2192 WATCHED\n"
                "windowsterminal.exe          \u2192 Windows Terminal  [IfAIProcessRunning]\n" +
                b + "   ai cli: claude  \u2192 WATCHED\n"
                "winword.exe                  \u2192 Word  [IfAIPaneFocused]\n" +
                b + "   watched only while the Copilot pane has focus\n"
                "notepad.exe                  \u2192 not in catalog (not watched)\n"
                "(none)                       \u2192 not in catalog (not watched)\n"
                "chatgpt.exe                  \u2192 ChatGPT  [Always]\n");
}

TEST(ForegroundProbe, BrowserWithoutAReadableAddressBar) {
  FakeDesktop d;
  d.window(0x20, 2, "chrome.exe");
  d.foreground = 0x20;
  d.extension = true;
  ForegroundProbe probe;
  os::CaptureConsole c;
  probe.pass(d, nullptr, t0, c);
  const std::string b(28, ' ');
  EXPECT_EQ(c.stdout_text, "chrome.exe                   \u2192 Chrome  [IfAITabActive]\n" + b +
                               "   extension installed \u2192 agent covers the address bar only\n" + b +
                               "   url: (could not read address bar)\n");
}

const std::string kClosing =
    "\n"
    "A terminal window is captured when every session it draws is running an\n"
    "AI CLI, or, in a window mixing assistants and shells, while the selected\n"
    "tab's title matches only sessions running one. A tab switch ends the\n"
    "watch at once (tabwatch).\n"
    "See docs/terminal-capture.md.\n";

TEST(TerminalProbe, VerdictPerTerminalWindow) {
  FakeDesktop d;
  MemoryUiTree ui;
  // Windows Terminal 0x30 mixes a claude tab (session 20) and a shell tab (session 30).
  d.window(0x30, 10, "windowsterminal.exe");
  // A classic console whose process is the shell running codex: one session, watched.
  d.window(0x40, 40, "cmd.exe");
  // A console with a plain shell, and a non-terminal window that is skipped.
  d.window(0x50, 50, "cmd.exe");
  d.window(0x60, 60, "chatgpt.exe");
  d.snapshot = {{10, 1, "windowsterminal.exe"}, {20, 10, "openconsole.exe"}, {21, 20, "pwsh.exe"},
                {22, 21, "claude.exe"},          {30, 10, "openconsole.exe"}, {31, 30, "pwsh.exe"},
                {40, 1, "cmd.exe"},               {41, 40, "codex.exe"},       {50, 1, "cmd.exe"}};
  d.pseudo = {{0x30, 20}, {0x30, 30}};
  d.titles = {{20, "claude"}};
  auto window = ui.add_window(0x30);
  ui.add(window, UiProps().with_type(control_type::TabItem).with_name("\u2733 claude").with_selected(true));
  ui.add(window, UiProps().with_type(control_type::TabItem).with_name("PowerShell").with_selected(false));

  os::CaptureConsole c;
  run_terminal_probe(d, &ui, {0x30, 0x40, 0x50, 0x60}, c);
  EXPECT_EQ(c.stdout_text,
            "\nWindows Terminal  (hwnd 0x30, pid 10, 2 session(s))\n"
            "  session 20 (openconsole.exe): claude\n"
            "  session 30 (openconsole.exe): ordinary shell  <- blocks the watch\n"
            "  session 20 title: claude\n"
            "  session 30 title: (unreadable)\n"
            "  => WATCHED while tab '\u2733 claude' is selected - session 20 runs claude\n"
            "\nCommand Prompt  (hwnd 0x40, pid 40, 1 session(s))\n"
            "  session 40 (cmd.exe): codex\n"
            "  => WATCHED - every session is running codex (pids [41])\n"
            "\nCommand Prompt  (hwnd 0x50, pid 50, 1 session(s))\n"
            "  session 50 (cmd.exe): ordinary shell  <- blocks the watch\n"
            "  => not watched - no AI CLI running\n" +
                kClosing);

  // Without UI Automation the mixed window cannot be decided; with the shell tab selected
  // it is not an assistant's.
  os::CaptureConsole no_ui;
  run_terminal_probe(d, nullptr, {0x30}, no_ui);
  EXPECT_NE(no_ui.stdout_text.find("  => not watched - mixed, and no selected tab could be read\n"),
            std::string::npos);
  ui.add(window, UiProps().with_type(control_type::TabItem).with_name("x"));
  window->children[0]->props.selected = false;
  window->children[1]->props.selected = true;
  os::CaptureConsole shell_tab;
  run_terminal_probe(d, &ui, {0x30}, shell_tab);
  EXPECT_NE(shell_tab.stdout_text.find(
                "  => not watched - selected tab 'PowerShell' is not an assistant's (1 of 2 session(s) are)\n"),
            std::string::npos)
      << shell_tab.stdout_text;
}

TEST(TerminalProbe, NoTerminalsAndSessionsThatCannotBeFound) {
  FakeDesktop d;
  os::CaptureConsole none;
  run_terminal_probe(d, nullptr, {}, none);
  EXPECT_EQ(none.stdout_text, "no terminal windows open\n" + kClosing);

  d.window(0x30, 10, "windowsterminal.exe");  // a tab host without pseudo consoles
  d.snapshot = {{10, 1, "windowsterminal.exe"}};
  os::CaptureConsole empty;
  run_terminal_probe(d, nullptr, {0x30}, empty);
  EXPECT_EQ(empty.stdout_text,
            "\nWindows Terminal  (hwnd 0x30, pid 10, 0 session(s))\n"
            "  => not watched - no session could be enumerated, so nothing can be ruled out\n" +
                kClosing);
}

TEST(MarkerProbe, CataloguedWindowsAndTheTargets) {
  FakeDesktop d;
  d.window(0x10, 1, "chatgpt.exe");
  d.window(0x20, 2, "notepad.exe");
  d.window(0x30, 3, "windowsterminal.exe");
  // 0x40: its process cannot be read.
  const std::vector<ui::MarkerTarget> targets = {{"Velmir \u00b7 ChatGPT", 0x10, {0, 0, 800, 600}, false},
                                                 {"Velmir \u00b7 terminal", 0x30, {0, 0, 800, 600}, true}};
  os::CaptureConsole c;
  run_marker_probe(d, {0x10, 0x20, 0x30, 0x40}, targets, c);
  EXPECT_EQ(c.stdout_text,
            "visible top-level windows: 4\n"
            "  hwnd 0x10  chatgpt.exe              ChatGPT            Always\n"
            "  hwnd 0x30  windowsterminal.exe      Windows Terminal   IfAIProcessRunning\n"
            "catalogued windows: 2\n"
            "would carry a marker: 2\n"
            "  hwnd 0x10  Velmir \u00b7 ChatGPT  compact=false\n"
            "  hwnd 0x30  Velmir \u00b7 terminal  compact=true\n");

  os::CaptureConsole none;
  run_marker_probe(d, {}, {}, none);
  EXPECT_EQ(none.stdout_text, "visible top-level windows: 0\ncatalogued windows: 0\nwould carry a marker: 0\n");
}

TEST(FocusProbe, ChainWithTagsPrintedOncePerChange) {
  MemoryUiTree ui;
  auto window = ui.add_window(0x20, UiProps().with_name("Chrome window").with_type(50032));
  auto bar = ui.add(window, UiProps().with_name("Address and search bar").with_type(control_type::Edit));
  auto pane = ui.add(window, UiProps().with_name("Copilot").with_type(50033));
  auto input = ui.add(pane, UiProps().with_name("").with_id("ask-input").with_type(control_type::Edit));
  ui.focus(input);
  const auto chain = focus_chain(ui);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0].tag, "assistant");
  EXPECT_EQ(chain[1].tag, "Copilot");
  EXPECT_EQ(chain[2].tag, std::nullopt);
  EXPECT_EQ(chain[2].depth, 2);

  FocusProbe probe;
  os::CaptureConsole c;
  EXPECT_TRUE(probe.pass("chrome.exe", {chain}, c));
  EXPECT_FALSE(probe.pass("chrome.exe", {chain}, c));
  ui.focus(bar);
  probe.pass("chrome.exe", read_focus(ui), c);
  probe.pass("?", {}, c);
  EXPECT_EQ(c.stdout_text,
            "chrome.exe\n"
            "  focus                                     id=ask-input          type=50004  \u2192 WATCHED as assistant\n"
            "  parent Copilot                            id=                   type=50033  \u2192 WATCHED as Copilot\n"
            "  parent Chrome window                      id=                   type=50032\n"
            "\n"
            "chrome.exe\n"
            "  focus  Address and search bar             id=                   type=50004  \u2192 WATCHED as search bar\n"
            "  parent Chrome window                      id=                   type=50032\n"
            "\n"
            "?\n"
            "  (nothing focused, or the app does not expose it)\n"
            "\n");
}

TEST(SendProbe, ButtonsNearTheComposerOncePerApplication) {
  MemoryUiTree ui;
  auto window = ui.add_window(1, UiProps().with_name("ChatGPT"));
  auto panel = ui.add(window, UiProps().with_name("panel"));
  auto box = ui.add(panel, UiProps().with_name("composer").with_type(control_type::Edit));
  auto caret = ui.add(box, UiProps().with_name("line"));
  ui.add(panel, UiProps().with_name("Send").with_type(control_type::Button).with_rect({10, 20, 42, 52}));
  ui.add(panel, UiProps().with_type(control_type::Button));
  for (int i = 0; i < 23; ++i) ui.add(window, UiProps().with_name("b" + std::to_string(i)).with_type(control_type::Button));
  ui.focus(caret);

  SendProbe probe;
  os::CaptureConsole c;
  probe.pass(ui, "chatgpt.exe", c);
  probe.pass(ui, "chatgpt.exe", c);
  probe.pass(ui, "", c);
  const std::string out = c.stdout_text;
  EXPECT_TRUE(out.starts_with("\u2500\u2500 chatgpt.exe (watched)\n   25 button(s) near the composer\n"
                              "     Send                                 32x32   \u2190 treated as SEND\n"
                              "     (unnamed)                             0x0    \n"))
      << out;
  // Twenty listed, then nothing more for the same application or an empty foreground.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + 20);
  EXPECT_NE(out.find("b17 "), std::string::npos);
  EXPECT_EQ(out.find("b18 "), std::string::npos);
}

TEST(FocusChain, AtMostFourAncestors) {
  MemoryUiTree ui;
  auto e = ui.add_window(1, UiProps().with_name("root"));
  for (int i = 0; i < 7; ++i) e = ui.add(e, UiProps().with_name("level " + std::to_string(i)));
  ui.focus(e);
  const auto chain = focus_chain(ui);
  ASSERT_EQ(chain.size(), 5u);
  EXPECT_EQ(chain.front().name, "level 6");
  EXPECT_EQ(chain.back().name, "level 2");
}

// A provider that names the desktop or the whole window as the focus gives no control:
// the probe says the focus is unknown instead of listing the window as a focused element,
// and the send probe does not search the whole window for buttons.
TEST(FocusProbe, DesktopOrWindowAsTheFocusIsUnknown) {
  MemoryUiTree ui;
  ui.set_desktop_window(0x1);
  auto desktop = ui.add_window(0x1, UiProps().with_name("Desktop 1").with_type(50033).with_window(0x1));
  auto window = ui.add_window(0x20, UiProps().with_name("ChatGPT").with_type(50032).with_window(0x20));
  ui.add(window, UiProps().with_name("Send").with_type(control_type::Button).with_rect({0, 0, 20, 20}));
  for (const auto& focus : {desktop, window}) {
    ui.focus(focus);
    const FocusReading r = read_focus(ui);
    EXPECT_TRUE(r.window_level);
    EXPECT_TRUE(r.chain.empty());
    FocusProbe probe;
    os::CaptureConsole c;
    probe.pass("chatgpt.exe", r, c);
    EXPECT_EQ(c.stdout_text,
              "chatgpt.exe\n  focus unknown: the app names the desktop or its whole window, no control\n\n");
    SendProbe send;
    os::CaptureConsole s;
    send.pass(ui, "chatgpt.exe", s);
    EXPECT_EQ(s.stdout_text, "\u2500\u2500 chatgpt.exe (watched)\n   focus unknown: no control to search around\n");
  }
}

// The dump support sends back: types, classes, automation ids and frameworks from the
// window down to the focus, and the window's tree; never a name or a value.
TEST(TreeDump, ShapeOfTheWindowWithoutNamesOrValues) {
  MemoryUiTree ui;
  auto window = ui.add_window(
      0x20, UiProps().with_name("secret title").with_type(50032).with_class("Chrome_WidgetWin_1").with_framework("Win32"));
  auto doc = ui.add(window, UiProps().with_name("secret page").with_type(control_type::Document).with_framework("Chrome"));
  auto box = ui.add(doc, UiProps()
                             .with_name("secret label")
                             .with_type(control_type::Edit)
                             .with_id("prompt-textarea")
                             .with_framework("Chrome")
                             .with_value("secret value")
                             .with_text("secret text"));
  ui.add(doc, UiProps().with_name("secret button").with_type(control_type::Button).with_id("send-button").with_framework("Chrome"));
  ui.focus(box);
  const std::string dump = tree_dump(ui, 0x20, "chrome.exe");
  EXPECT_EQ(dump,
            "velmir-agent \u00b7 focus tree of chrome.exe (window 0x20); names and values are left out\n"
            "focus path, from the top down to the focused control:\n"
            "  type=50032 class=Chrome_WidgetWin_1 id= framework=Win32\n"
            "    type=50030 class= id= framework=Chrome\n"
            "      type=50004 class= id=prompt-textarea framework=Chrome  <- focus\n"
            "window tree (at most 400 elements, 12 levels):\n"
            "  type=50032 class=Chrome_WidgetWin_1 id= framework=Win32\n"
            "    type=50030 class= id= framework=Chrome\n"
            "      type=50004 class= id=prompt-textarea framework=Chrome\n"
            "      type=50000 class= id=send-button framework=Chrome\n");
  EXPECT_EQ(dump.find("secret"), std::string::npos);

  // A large window is cut, and says so; a window the provider finds nothing in says that.
  for (int i = 0; i < 500; ++i) ui.add(doc, UiProps().with_type(control_type::Text));
  const std::string big = tree_dump(ui, 0x20, "chrome.exe");
  EXPECT_EQ(std::count(big.begin(), big.end(), '\n'), 6 + 400 + 1);
  EXPECT_TRUE(big.ends_with("  (cut at 400 elements)\n"));
  ui.no_children = true;
  EXPECT_TRUE(tree_dump(ui, 0x20, "chrome.exe").ends_with("framework=Win32\n  (no children found)\n"));
}

}  // namespace
}  // namespace velmir::shell
