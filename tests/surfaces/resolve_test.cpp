#include <gtest/gtest.h>

#include <chrono>

#include "surfaces/catalog.h"
#include "surfaces/memory_ui_tree.h"

namespace velmir::surfaces {
namespace {

using namespace std::chrono_literals;

// A desktop made of fixtures; counts the expensive questions.
class FakeDesktop final : public Desktop {
 public:
  WindowHandle foreground = 0;
  std::map<WindowHandle, ProcessId> owners;
  std::map<ProcessId, std::string> executables;
  ProcessSnapshot snapshot;
  std::vector<PseudoConsole> pseudo;
  ConsoleTitles titles;
  bool extension = false;
  std::uint64_t tab_switches = 0;
  bool has_ui = true;
  MemoryUiTree ui;
  int snapshots_taken = 0;

  WindowHandle foreground_window() override { return foreground; }
  ProcessId window_process_id(WindowHandle w) override {
    const auto it = owners.find(w);
    return it == owners.end() ? 0 : it->second;
  }
  std::optional<std::string> process_executable(ProcessId pid) override {
    const auto it = executables.find(pid);
    if (it == executables.end()) return std::nullopt;
    return it->second;
  }
  ProcessSnapshot process_snapshot() override {
    ++snapshots_taken;
    return snapshot;
  }
  std::vector<PseudoConsole> pseudo_consoles() override { return pseudo; }
  ConsoleTitles console_titles(const std::vector<ProcessId>&) override { return titles; }
  bool extension_present(std::string_view) override { return extension; }
  std::uint64_t tab_switch_count() override { return tab_switches; }
  UiTree* ui_tree() override { return has_ui ? &ui : nullptr; }
  std::map<ProcessId, Integrity> integrity;  // missing: unknown
  Integrity own = Integrity::of(0x2000);     // medium, as a user's agent runs
  Integrity process_integrity(ProcessId pid) override {
    const auto it = integrity.find(pid);
    return it == integrity.end() ? Integrity{} : it->second;
  }
  Integrity own_integrity() override { return own; }

  // Puts a window of `exe` in the foreground.
  std::shared_ptr<MemoryElement> show(WindowHandle w, ProcessId pid, std::string exe) {
    foreground = w;
    owners[w] = pid;
    executables[pid] = std::move(exe);
    return ui.add_window(w);
  }
};

const Instant t0{};

std::string label_of(const std::optional<WatchTarget>& t) { return t ? t->label : "(none)"; }

TEST(ResolveForeground, BrowsersOfficeAndDesktopApps) {
  enum Focus { Page, AddressBox, AskInput, Pane };
  struct Case {
    const char* name;
    const char* exe;
    Focus focus;
    const char* address;
    bool extension;
    bool ui;
    const char* label;  // "(none)" when not watched
    bool url = false;   // the target carries the address as read
  } cases[] = {
      {"desktop app", "ChatGPT.exe", Page, "", false, false, "ChatGPT"},
      {"AI tab", "chrome.exe", Page, "https://chatgpt.com/c/1", false, true,
       "Chrome \u00B7 chatgpt.com", true},
      {"other tab", "chrome.exe", Page, "https://example.com/", false, true, "(none)"},
      {"label without the rest of the address", "chrome.exe", Page,
       "https://user:pw@chatgpt.com/c/1?token=s3cret#frag", false, true,
       "Chrome \u00B7 chatgpt.com", true},
      {"AI tab, extension installed", "msedge.exe", Page, "claude.ai/new", true, true, "(none)"},
      {"address bar in Chrome", "chrome.exe", AddressBox, "chatgpt.com", false, true, "(none)"},
      {"address bar in Comet", "comet.exe", AddressBox, "", false, true, "Comet \u00B7 search bar"},
      {"built-in assistant, extension or not", "msedge.exe", AskInput, "", true, true,
       "Edge \u00B7 assistant"},
      {"browser pane goes on to the tab", "chrome.exe", Pane, "gemini.google.com/app", false, true,
       "Chrome \u00B7 gemini.google.com", true},
      {"no UI Automation", "chrome.exe", Page, "https://chatgpt.com/", false, false, "(none)"},
      {"Copilot pane", "WINWORD.EXE", Pane, "", false, true, "Word \u00B7 Copilot"},
      {"office without the pane", "excel.exe", Page, "", false, true, "(none)"},
      {"office without UI Automation", "excel.exe", Pane, "", false, false, "(none)"},
      {"not catalogued", "notepad.exe", Page, "", false, true, "(none)"},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    auto root = d.show(7, 70, c.exe);
    d.extension = c.extension;
    d.has_ui = c.ui;
    d.ui.add(root, UiProps().with_type(control_type::Edit).with_value(c.address));
    const char* focus_names[] = {"Reply", "Address and search bar", "", "Copilot"};
    auto focused = d.ui.add(root, UiProps().with_name(focus_names[c.focus]));
    if (c.focus == AskInput) focused->props.automation_id = "ask-input";
    d.ui.focus(focused);

    ResolutionCache cache;
    const auto t = resolve_foreground(cache, d, t0);
    EXPECT_EQ(label_of(t), c.label) << c.name;
    if (!t) continue;
    EXPECT_EQ(t->window, 7u);
    EXPECT_FALSE(t->found_by_title);
    EXPECT_EQ(t->made_at, t0);
    EXPECT_EQ(t->url.has_value(), c.url) << c.name;
  }
}

// Code editors: every Enter in source code is not a send. Only their AI chat or agent pane
// is watched, and only where UI Automation can tell it apart; a pane result is not reused
// once the focus has gone back to the code.
TEST(ResolveForeground, CodeEditorsOnlyWhileTheFocusIsInTheirAIPane) {
  struct Case {
    const char* exe;
    const char* focused;
    const char* ancestor;  // the focused element's parent
    bool ui;
    const char* label;
  } cases[] = {
      {"Cursor.exe", "main.cpp", "Editor", true, "(none)"},
      {"cursor.exe", "", "Chat", true, "Cursor"},
      {"windsurf.exe", "Cascade", "", true, "Windsurf"},
      {"zed.exe", "", "Agent Panel", true, "Zed"},
      {"windsurf.exe", "Terminal 1", "Terminal", true, "(none)"},
      {"cursor.exe", "Chat", "", false, "(none)"},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    d.has_ui = c.ui;
    auto root = d.show(9, 90, c.exe);
    auto parent = d.ui.add(root, UiProps().with_name(c.ancestor));
    d.ui.focus(d.ui.add(parent, UiProps().with_name(c.focused)));
    ResolutionCache cache;
    EXPECT_EQ(label_of(resolve_foreground(cache, d, t0)), c.label) << c.exe << " " << c.focused;
  }

  FakeDesktop d;
  auto root = d.show(9, 90, "cursor.exe");
  auto chat = d.ui.add(root, UiProps().with_name("Composer"));
  auto code = d.ui.add(root, UiProps().with_name("app.ts"));
  d.ui.focus(chat);
  ResolutionCache cache;
  EXPECT_EQ(label_of(resolve_foreground(cache, d, t0)), "Cursor");
  d.ui.focus(code);
  EXPECT_FALSE(resolve_foreground(cache, d, t0 + 100ms));
}

TEST(ResolveForeground, NothingToResolve) {
  FakeDesktop d;
  ResolutionCache cache;
  EXPECT_FALSE(resolve_foreground(cache, d, t0));  // no foreground window
  d.foreground = 5;
  EXPECT_FALSE(resolve_foreground(cache, d, t0));  // process id 0
  d.owners[5] = 50;
  EXPECT_FALSE(resolve_foreground(cache, d, t0));  // executable unreadable (elevated)
  d.executables[50] = "chrome";
  EXPECT_FALSE(resolve_foreground(cache, d, t0));  // not catalogued without its extension
  EXPECT_FALSE(cache.last);
}

TEST(ResolveForeground, ResultsAreReusedFor750MsForTheSameWindowOnly) {
  FakeDesktop d;
  d.show(1, 10, "claude.exe");
  ResolutionCache cache;
  EXPECT_EQ(label_of(resolve_foreground(cache, d, t0)), "Claude");
  d.executables[10] = "chatgpt.exe";  // the same window: its result is reused
  EXPECT_EQ(label_of(resolve_foreground(cache, d, t0 + 749ms)), "Claude");
  ++d.tab_switches;  // a direct result survives a tab switch
  EXPECT_EQ(label_of(resolve_foreground(cache, d, t0 + 749ms)), "Claude");
  EXPECT_EQ(label_of(resolve_foreground(cache, d, t0 + 750ms)), "ChatGPT");

  // Another window in front within the lifetime: resolved afresh, never the AI app's result.
  d.show(2, 20, "claude.exe");
  EXPECT_EQ(resolve_foreground(cache, d, t0 + 800ms)->window, 2u);
  d.show(3, 30, "notepad.exe");
  EXPECT_FALSE(resolve_foreground(cache, d, t0 + 801ms));
  EXPECT_FALSE(cache.last);  // nothing watched caches nothing
  d.show(2, 20, "chatgpt.exe");
  EXPECT_EQ(label_of(resolve_foreground(cache, d, t0 + 802ms)), "ChatGPT");
}

// Windows Terminal with an AI tab (session 20 runs claude) and a plain shell tab (30).
// Returns the two tabs.
std::pair<std::shared_ptr<MemoryElement>, std::shared_ptr<MemoryElement>> two_tab_terminal(
    FakeDesktop& d, bool ai_tab_selected) {
  auto root = d.show(100, 10, "windowsterminal.exe");
  d.snapshot = {{10, 1, "windowsterminal.exe"}, {20, 10, "openconsole.exe"}, {21, 20, "pwsh.exe"},
                {22, 21, "claude.exe"},         {30, 10, "openconsole.exe"}, {31, 30, "cmd.exe"}};
  d.pseudo = {{100, 20}, {100, 30}};
  d.titles = {{20, "\u2733 claude"}, {30, "cmd"}};
  auto tab = UiProps().with_type(control_type::TabItem);
  return {d.ui.add(root, tab.with_name("claude").with_selected(ai_tab_selected)),
          d.ui.add(root, tab.with_name("cmd").with_selected(!ai_tab_selected))};
}

TEST(ResolveForeground, TerminalsBySessionsAndByTabTitle) {
  FakeDesktop d;
  auto [ai_tab, shell_tab] = two_tab_terminal(d, true);
  d.tab_switches = 4;
  ResolutionCache cache;
  auto t = resolve_foreground(cache, d, t0);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->label, "Windows Terminal \u00B7 claude");
  EXPECT_TRUE(t->found_by_title);
  EXPECT_EQ(t->tab_switch_mark, 4u);
  EXPECT_EQ(t->session, 20u);
  EXPECT_EQ(t->ai_tool_processes, std::vector<ProcessId>{22});
  EXPECT_EQ(t->watch, WatchWhen::IfAIProcessRunning);

  // Ctrl+Tab to the shell: a by-title result is resolved again even within 750 ms.
  ai_tab->props.selected = false;
  shell_tab->props.selected = true;
  EXPECT_TRUE(resolve_foreground(cache, d, t0 + 100ms));  // no switch seen yet: reused
  d.tab_switches = 5;
  EXPECT_FALSE(resolve_foreground(cache, d, t0 + 200ms));

  // Without UI Automation only the session test is left: one plain tab, not watched.
  FakeDesktop no_ui;
  two_tab_terminal(no_ui, true);
  no_ui.has_ui = false;
  ResolutionCache fresh;
  EXPECT_FALSE(resolve_foreground(fresh, no_ui, t0));

  // Every session running a tool: watched through the processes, not by title.
  FakeDesktop all_ai;
  two_tab_terminal(all_ai, false);
  all_ai.snapshot.push_back({32, 31, "gemini.exe"});
  ResolutionCache c2;
  t = resolve_foreground(c2, all_ai, t0);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->found_by_title);
  EXPECT_EQ(t->ai_tool_processes, (std::vector<ProcessId>{22, 32}));
}

TEST(ResolveForeground, SnapshotReusedFor1500Ms) {
  FakeDesktop d;
  two_tab_terminal(d, false);  // the shell tab: never watched, so nothing is cached
  ResolutionCache cache;
  EXPECT_FALSE(resolve_foreground(cache, d, t0));
  EXPECT_FALSE(resolve_foreground(cache, d, t0 + 1500ms));
  EXPECT_EQ(d.snapshots_taken, 1);
  EXPECT_FALSE(resolve_foreground(cache, d, t0 + 1501ms));
  EXPECT_EQ(d.snapshots_taken, 2);
}

TEST(ResolveForeground, AddressBarReadOncePerProcessFor2S) {
  FakeDesktop d;
  auto root = d.show(7, 70, "chrome.exe");
  auto bar = d.ui.add(root, UiProps().with_type(control_type::Edit).with_value("example.com"));
  ResolutionCache cache;
  EXPECT_FALSE(resolve_foreground(cache, d, t0));
  bar->props.value = "chatgpt.com";
  EXPECT_FALSE(resolve_foreground(cache, d, t0 + 1999ms));  // the cached text
  EXPECT_EQ(d.ui.find_all_calls, 1);
  EXPECT_EQ(label_of(resolve_foreground(cache, d, t0 + 2000ms)), "Chrome \u00B7 chatgpt.com");
  EXPECT_EQ(d.ui.find_all_calls, 2);
}

// A browser in another display language names its address bar in that language; typing a
// URL there while an AI tab is open must still not count as a prompt. The address bar is
// known by the class its browser gives it, whatever its name.
TEST(ResolveForeground, LocalisedAddressBarKnownByClassNotByName) {
  struct Case {
    const char* browser;
    const char* exe;
    UiProps address_bar;
    const char* label;
  } cases[] = {
      {"Chrome, German", "chrome.exe", UiProps().with_name("Adress- und Suchleiste").with_class("OmniboxViewViews"),
       "(none)"},
      {"Chrome, French", "chrome.exe",
       UiProps().with_name("Barre d'adresse et de recherche").with_class("OmniboxViewViews"), "(none)"},
      {"Edge, German", "msedge.exe", UiProps().with_name("Adressleiste").with_class("OmniboxViewViews"), "(none)"},
      {"Edge, French", "msedge.exe",
       UiProps().with_name("Barre d\u2019adresse et de recherche").with_class("OmniboxViewViews"), "(none)"},
      {"English name alone still counts", "chrome.exe", UiProps().with_name("Address and search bar"), "(none)"},
      // Neither an identifier nor an English name: the address is read as a page's.
      {"German name alone", "chrome.exe", UiProps().with_name("Adress- und Suchleiste"),
       "Chrome \u00B7 chatgpt.com"},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    auto root = d.show(7, 70, c.exe);
    auto bar = d.ui.add(root, c.address_bar.with_type(control_type::Edit).with_value("https://chatgpt.com/c/1"));
    d.ui.focus(d.ui.add(bar, UiProps().with_name("caret")));  // the caret in a child of the box
    ResolutionCache cache;
    EXPECT_EQ(label_of(resolve_foreground(cache, d, t0)), c.label) << c.browser;
  }
}

// Office's Copilot pane in another display language: its prompt box is known by the id
// its web application gives it, whatever it is called; without the id only the English
// names count.
TEST(ResolveForeground, LocalisedCopilotPaneKnownByItsComposerId) {
  constexpr const char* kId = "m365-chat-editor-target-element";
  struct Case {
    const char* name;
    const char* exe;
    UiProps composer;
    const char* label;
  } cases[] = {
      {"Word, German", "WINWORD.EXE", UiProps().with_name("Nachricht an Copilot").with_id(kId), "Word · Copilot"},
      {"Excel, Japanese", "EXCEL.EXE", UiProps().with_name("メッセージを送信").with_id(kId),
       "Excel · Copilot"},
      {"Word, German, no id", "WINWORD.EXE", UiProps().with_name("Nachricht an Copilot"), "(none)"},
      {"another box of Word", "WINWORD.EXE", UiProps().with_name("Suchen").with_id("searchbox"), "(none)"},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    auto root = d.show(7, 70, c.exe);
    auto composer = d.ui.add(root, c.composer);
    d.ui.focus(d.ui.add(composer, UiProps().with_name("caret")));  // the caret in a child of the box
    ResolutionCache cache;
    EXPECT_EQ(label_of(resolve_foreground(cache, d, t0)), c.label) << c.name;
  }
}

// The address field comes first where its browser says which it is, even when a page's
// text box comes before it in the tree.
TEST(ReadAddressBar, BrowserOwnFieldBeforeAPagesBox) {
  MemoryUiTree ui;
  auto root = ui.add_window(7);
  ui.add(root, UiProps().with_type(control_type::Edit).with_value("a search typed in the page"));
  ui.add(root, UiProps().with_type(control_type::Edit).with_class("OmniboxViewViews").with_value("claude.ai/new"));
  AddressBarCache cache;
  EXPECT_EQ(read_address_bar(ui, 7, 1, cache, t0), "claude.ai/new");
}

}  // namespace
}  // namespace velmir::surfaces

namespace velmir::surfaces {
namespace {

TEST(Integrity, AboveTheAgentIsAHigherLevelOrARefusedQuery) {
  const Integrity unknown{};
  struct Case {
    Integrity target, own;
    bool above;
  } cases[] = {
      {Integrity::of(0x3000), Integrity::of(0x2000), true},   // elevated
      {Integrity::of(0x4000), Integrity::of(0x2000), true},   // system
      {Integrity::of(0x2000), Integrity::of(0x2000), false},  // the same
      {Integrity::of(0x1000), Integrity::of(0x2000), false},  // low (a sandbox)
      {Integrity::denied(), Integrity::of(0x2000), true},     // refused even a limited query
      {unknown, Integrity::of(0x2000), false},                // gone, or unreadable otherwise
      {Integrity::of(0x3000), unknown, false},                // own level unknown: claim nothing
      {Integrity::denied(), unknown, false},
      {Integrity::of(0x3000), Integrity::of(0x3000), false},  // an elevated agent sees it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runs_above(c.target, c.own), c.above)
        << static_cast<int>(c.target.kind) << "/" << c.target.level << " vs " << c.own.level;
  }
}

// Which kind of AI surface in front the agent could not watch: resolution names what it
// could not read, and a resolved app or terminal above the agent's level is elevated.
TEST(Unwatched, KindsOfSurfaceInFrontThatCannotBeWatched) {
  enum Setup { Plain, NoUi, Elevated, Denied, Extension, Mixed, MixedNoTab, MixedElevated, ShellOnly };
  struct Case {
    const char* name;
    const char* exe;
    Setup setup;
    Unwatched kind;
    bool resolved;
  } cases[] = {
      {"AI app", "claude.exe", Plain, Unwatched::None, true},
      {"AI app elevated", "claude.exe", Elevated, Unwatched::Elevated, true},
      {"AI app refusing the query", "chatgpt.exe", Denied, Unwatched::Elevated, true},
      {"browser without UI Automation", "chrome.exe", NoUi, Unwatched::BrowserTab, false},
      {"browser tab without an address bar", "chrome.exe", Plain, Unwatched::BrowserTab, false},
      {"browser with the extension", "chrome.exe", Extension, Unwatched::None, false},
      {"browser elevated is only unreadable", "chrome.exe", Elevated, Unwatched::BrowserTab, false},
      {"code editor without UI Automation", "cursor.exe", NoUi, Unwatched::EditorChat, false},
      {"code editor in its code", "cursor.exe", Plain, Unwatched::None, false},
      {"office without UI Automation", "winword.exe", NoUi, Unwatched::None, false},
      {"mixed terminal without UI Automation", "windowsterminal.exe", Mixed, Unwatched::MixedTerminal, false},
      {"mixed terminal, no selected tab", "windowsterminal.exe", MixedNoTab, Unwatched::MixedTerminal, false},
      {"mixed terminal elevated", "windowsterminal.exe", MixedElevated, Unwatched::Elevated, false},
      {"terminal running shells only", "windowsterminal.exe", ShellOnly, Unwatched::None, false},
      {"not catalogued, elevated", "notepad.exe", Elevated, Unwatched::None, false},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    auto root = d.show(7, 70, c.exe);
    d.has_ui = c.setup != NoUi && c.setup != Mixed && c.setup != MixedElevated;
    d.extension = c.setup == Extension;
    if (c.setup == Elevated || c.setup == MixedElevated) d.integrity[70] = Integrity::of(0x3000);
    if (c.setup == Denied) d.integrity[70] = Integrity::denied();
    if (c.setup == Mixed || c.setup == MixedNoTab || c.setup == MixedElevated || c.setup == ShellOnly) {
      d.snapshot = {{70, 1, c.exe}, {20, 70, "openconsole.exe"}, {21, 20, "pwsh.exe"},
                    {22, 21, c.setup == ShellOnly ? "git.exe" : "claude.exe"}, {30, 70, "openconsole.exe"},
                    {31, 30, "cmd.exe"}};
      d.pseudo = {{7, 20}, {7, 30}};
    }
    d.ui.focus(d.ui.add(root, UiProps().with_name("main.cpp")));
    ResolutionCache cache;
    Unwatched why = Unwatched::Elevated;  // overwritten by every call
    const auto t = resolve_foreground(cache, d, t0, &why);
    EXPECT_EQ(t.has_value(), c.resolved) << c.name;
    EXPECT_EQ(unwatched_in_front(d, t, why), c.kind) << c.name << ": " << unwatched_name(unwatched_in_front(d, t, why));
  }
}

}  // namespace
}  // namespace velmir::surfaces
