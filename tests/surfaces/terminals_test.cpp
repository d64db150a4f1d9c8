/*
 * Tests the helpers that decide whether a console window is running an AI coding tool.
 * console_sessions maps a window to its console sessions. find_ai_tool walks the process tree
 * under one session, and ai_sessions requires a tool in every session. match_tab_title narrows the
 * check to the sessions whose read titles match the selected tab, with titles fetched through a
 * TitleReader callback. Most cases share the kDesk snapshot and the kPseudo list. Later tests
 * cover tab reads from a UI tree under a time budget, the title request and answer lines with
 * their cache, known tab names, and password-box detection.
 */
#include "surfaces/terminals.h"

#include <gtest/gtest.h>

#include "surfaces/guarded_ui_tree.h"
#include "surfaces/memory_ui_tree.h"

#include "../support/late_ui_tree.h"

namespace velmir::surfaces {
namespace {

constexpr WindowHandle kTerminal = 100, kPowerShellWindow = 300, kConhostWindow = 400;

// Windows Terminal (pid 10) with two pseudo consoles: session 20 runs claude under a shell,
// session 30 is a plain shell. A classic PowerShell console (50) runs aider; a classic
// console host (60) belongs to the cmd.exe that started it (61).
const ProcessSnapshot kDesk = {
    {10, 5, "windowsterminal.exe"},
    {20, 10, "openconsole.exe"}, {21, 20, "pwsh.exe"}, {22, 21, "node.exe"}, {23, 22, "claude.exe"},
    {30, 10, "openconsole.exe"}, {31, 30, "cmd.exe"},
    {50, 5, "powershell.exe"}, {51, 50, "aider.exe"},
    {60, 61, "conhost.exe"}, {61, 5, "cmd.exe"}, {62, 61, "python.exe"},
};
// Holds an entry for another window (999) and a repeat of session 20. For kTerminal,
// console_sessions therefore has to filter by window and drop the repeat while keeping first-seen
// order, which gives {20, 30}.
const std::vector<PseudoConsole> kPseudo = {{kTerminal, 20}, {999, 40}, {kTerminal, 30}, {kTerminal, 20}};

// Only a classic console with no pseudo consoles yields one session. Here that is the pid itself
// (50 for powershell.exe), or its parent when the pid is conhost.exe (60 gives 61). A window with
// no pseudo console and a pid missing from the snapshot both give an empty list.
TEST(ConsoleSessions, PseudoConsolesOrTheClassicConsolesOneSession) {
  struct Case {
    const char* name;
    WindowHandle window;
    ProcessId pid;
    std::vector<ProcessId> sessions;
  } cases[] = {
      {"owned pseudo consoles, once each, in order", kTerminal, 10, {20, 30}},
      {"classic console whose process is the shell", kPowerShellWindow, 50, {50}},
      {"classic console whose process is the console host", kConhostWindow, 60, {61}},
      {"tab host without pseudo consoles", 555, 10, {}},
      {"process not in the snapshot", 556, 77, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(console_sessions(c.window, c.pid, kDesk, kPseudo), c.sessions) << c.name;
  }
}

// The walk includes the root and covers all its descendants. The match names the first tool found,
// lowercased and without its extension ("Codex.EXE" gives "codex"). It lists every tool process in
// the order found, so gemini.cmd (3) joins codex (2). The third field stays 0 here.
TEST(FindAiTool, WalksTheTreeUnderTheSession) {
  EXPECT_EQ(find_ai_tool(20, kDesk), (AiToolMatch{"claude", {23}, 0}));
  EXPECT_EQ(find_ai_tool(30, kDesk), std::nullopt);
  EXPECT_EQ(find_ai_tool(23, kDesk), (AiToolMatch{"claude", {23}, 0}));  // the root itself
  EXPECT_EQ(find_ai_tool(61, kDesk), std::nullopt);                        // conhost, python
  const ProcessSnapshot two = {{1, 0, "bash.exe"}, {2, 1, "Codex.EXE"}, {3, 1, "gemini.cmd"}};
  EXPECT_EQ(find_ai_tool(1, two), (AiToolMatch{"codex", {2, 3}, 0}));
}

// Processes 70 and 71 are each other's parent, and process 0 is its own parent. The walk still
// ends, and from either 70 or 71 it reports the same two tools.
TEST(FindAiTool, CyclesOfReusedIdsTerminate) {
  const ProcessSnapshot cycle = {
      {70, 71, "cmd.exe"}, {71, 70, "claude.exe"}, {72, 71, "codex.exe"}, {0, 0, "idle"},
  };
  EXPECT_EQ(find_ai_tool(70, cycle), (AiToolMatch{"claude", {71, 72}, 0}));
  EXPECT_EQ(find_ai_tool(71, cycle), (AiToolMatch{"claude", {71, 72}, 0}));
  EXPECT_EQ(find_ai_tool(0, cycle), std::nullopt);  // its own parent
}

// On a chain, the tool at id d is seen when id d-1 is expanded. With 4097, its parent 4096 is the
// 4096th expansion, so the tool is found. With 4098, the parent would be the 4097th expansion,
// past the cap.
TEST(FindAiTool, StopsExpandingAfter4096Processes) {
  // A chain 1 -> 2 -> ... ; the tool at depth d is seen when its parent is expanded.
  auto chain_with_tool_at = [](ProcessId tool) {
    ProcessSnapshot s;
    for (ProcessId id = 1; id <= 5000; ++id) s.push_back({id, id - 1, id == tool ? "llm.exe" : "sh.exe"});
    return s;
  };
  EXPECT_TRUE(find_ai_tool(1, chain_with_tool_at(4097)));
  EXPECT_FALSE(find_ai_tool(1, chain_with_tool_at(4098)));
}

// kTerminal has sessions 20 (claude) and 30 (plain cmd), so the answer is nullopt until 30 is
// dropped from the list. The conhost window's session 61 holds only cmd and python. A window with
// no sessions (555) also gives nullopt, so an empty list never counts as all-AI.
TEST(AiSessions, EverySessionMustRunATool) {
  EXPECT_EQ(ai_sessions(kTerminal, 10, kDesk, kPseudo), std::nullopt);  // one plain shell tab
  EXPECT_EQ(ai_sessions(kPowerShellWindow, 50, kDesk, kPseudo), (AiToolMatch{"aider", {51}, 0}));
  const std::vector<PseudoConsole> only_ai = {{kTerminal, 20}};
  EXPECT_EQ(ai_sessions(kTerminal, 10, kDesk, only_ai), (AiToolMatch{"claude", {23}, 0}));
  EXPECT_EQ(ai_sessions(kConhostWindow, 60, kDesk, kPseudo), std::nullopt);
  EXPECT_EQ(ai_sessions(555, 10, kDesk, kPseudo), std::nullopt);
}

// Leading characters that are not letters or digits are dropped along with outer white space. This
// covers spinners, icons, punctuation and invalid bytes such as \xFF\xFE. A trailing "--" stays,
// because only the start is stripped. A title made only of icons becomes empty.
TEST(TidyTabTitle, DropsLeadingSpinnersAndIcons) {
  struct Case {
    const char* title;
    const char* tidy;
  } cases[] = {
      {"\u2802 claude", "claude"}, {"  \u2733 Claude Code ", "Claude Code"}, {"claude", "claude"},
      {"-- 42 --", "42 --"},       {"\u00E9t\u00E9", "\u00E9t\u00E9"},     {"\u2728\u2728", ""},
      {"\xFF\xFEok", "ok"},        {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tidy_tab_title(c.title), c.tidy) << c.title;
}

// Sessions match when their read title, tidied, equals the tidied tab text, compared
// case-sensitively. A result comes only if every matching session runs a tool. Their tool pids are
// merged, and the third field is the first matching session (20). With fewer than two pseudo
// consoles the reader is never called and the answer is nullopt.
TEST(MatchTabTitle, SelectedTabNamesTheSession) {
  const ConsoleTitles titles = {{20, "\u2733 claude"}, {30, "C:\\WINDOWS\\system32\\cmd.exe"}};
  const ConsoleTitles same = {{20, "work"}, {30, "work"}};
  const ConsoleTitles both_ai = {{20, "claude"}, {30, "claude"}};
  // Adds codex under session 30's cmd, so that both sessions titled "claude" run a tool.
  const ProcessSnapshot second_ai = [] {
    auto s = kDesk;
    s.push_back({32, 31, "codex.exe"});
    return s;
  }();
  struct Case {
    const char* name;
    const ProcessSnapshot& snapshot;
    std::vector<PseudoConsole> pseudo;
    ConsoleTitles titles;
    const char* tab;
    std::optional<AiToolMatch> expected;
  } cases[] = {
      {"AI tab selected", kDesk, kPseudo, titles, "\u2802 claude", AiToolMatch{"claude", {23}, 20}},
      {"shell tab selected", kDesk, kPseudo, titles, "C:\\WINDOWS\\system32\\cmd.exe", std::nullopt},
      {"unknown tab", kDesk, kPseudo, titles, "other", std::nullopt},
      {"case matters", kDesk, kPseudo, titles, "Claude", std::nullopt},
      {"two sessions titled alike, one without a tool", kDesk, kPseudo, same, "work", std::nullopt},
      {"two sessions titled alike, both with tools", second_ai, kPseudo, both_ai, "claude",
       AiToolMatch{"claude", {23, 32}, 20}},
      {"one session is the session test's case", kDesk, {{kTerminal, 20}}, titles, "claude",
       std::nullopt},
      {"no titles read", kDesk, kPseudo, {}, "claude", std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<ProcessId>> asked;
    // Records each id list the reader is asked for, so the check below can confirm that no titles
    // were requested.
    const TitleReader reader = [&](const std::vector<ProcessId>& ids) {
      asked.push_back(ids);
      return c.titles;
    };
    EXPECT_EQ(match_tab_title(kTerminal, 10, c.snapshot, c.pseudo, c.tab, reader), c.expected)
        << c.name;
    if (c.pseudo.size() < 2) {
      EXPECT_TRUE(asked.empty()) << c.name << ": titles cost a process start";
    }
  }
}

// Only a TabItem whose selected flag is true counts. Items without the flag (nullopt) and non-tab
// elements are ignored, and the name comes back untrimmed. Two selected tabs, or an unknown
// window, give nullopt.
TEST(SelectedTabTitle, ExactlyOneSelectedTab) {
  MemoryUiTree tree;
  auto root = tree.add_window(kTerminal);
  auto strip = tree.add(root, UiProps().with_name("tabs"));
  auto tab = [](const char* name, std::optional<bool> selected) {
    auto p = UiProps().with_name(name).with_type(control_type::TabItem);
    p.selected = selected;
    return p;
  };
  tree.add(strip, tab("PowerShell", false));
  auto ai = tree.add(strip, tab(" \u2802 claude ", true));
  tree.add(strip, tab("no pattern", std::nullopt));
  tree.add(strip, UiProps().with_name("not a tab").with_selected(true));
  EXPECT_EQ(selected_tab_title(tree, kTerminal), " \u2802 claude ");  // untrimmed
  EXPECT_EQ(selected_tab_title(tree, 12345), std::nullopt);

  tree.add(strip, tab("second", true));
  EXPECT_EQ(selected_tab_title(tree, kTerminal), std::nullopt);
  ai->props.selected = false;
  EXPECT_EQ(selected_tab_title(tree, kTerminal), "second");
}

// The tab watch's list of a window's tabs: read in full within one pass of the budget, or
// not taken at all (a tab missing from it would later pass for a new one).
TEST(ReadTerminalTabs, TheWholeListWithinOnePassOrNone) {
  using std::chrono::milliseconds;
  testing::LateClock clock;
  auto late = std::make_unique<testing::LateUiTree>(clock);
  auto root = late->mem.add_window(kTerminal);
  for (const char* name : {"PowerShell", "claude", "cmd", "aider"}) {
    late->mem.add(root, UiProps().with_name(name).with_type(control_type::TabItem));
  }
  late->mem.add(root, UiProps().with_name("not a tab"));
  // The guard takes the late clock as its time source, so each answer the late tree delays by
  // clock.delay uses up the pass budget.
  std::unique_ptr<UiTree> tree = guard_ui_tree(std::move(late), [&] { return clock.now; });

  clock.delay = milliseconds(10);
  auto tabs = read_terminal_tabs(*tree, kTerminal);
  ASSERT_TRUE(tabs);
  EXPECT_TRUE(tabs->root);
  EXPECT_EQ(tabs->names, (std::vector<std::string>{"PowerShell", "claude", "cmd", "aider"}));
  EXPECT_FALSE(read_terminal_tabs(*tree, 12345));

  // Late answers: the budget runs out after two names, and the pass ends with it.
  clock.delay = milliseconds(200);
  const Instant started = clock.now;
  EXPECT_FALSE(read_terminal_tabs(*tree, kTerminal));
  // The reading stops no later than one delayed answer after the budget is spent.
  EXPECT_LE(clock.now - started, ProviderGuard::kPassBudget + clock.delay);

  // Each reading is a pass of its own: in time again, the whole list.
  clock.delay = milliseconds(10);
  tabs = read_terminal_tabs(*tree, kTerminal);
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->names.size(), 4u);
}

}  // namespace
}  // namespace velmir::surfaces

namespace velmir::surfaces {
namespace {

// title_request sorts the ids: {30, 4, 1000} becomes "4,30,1000". parse_title_request accepts
// padded and "+"-signed numbers and skips empty, non-numeric, negative and out-of-range fields.
// title_line turns each tab, CR and LF into a space, so "\r\n" becomes two spaces.
// parse_title_lines splits at the first tab, trims the id, keeps later tabs and empty titles, and
// drops lines whose id is not a number.
TEST(ConsoleTitleExchange, RequestAndAnswerLines) {
  EXPECT_EQ(title_request({30, 4, 1000}), "4,30,1000");
  EXPECT_EQ(parse_title_request(" 4, +30,x,,1000 ,4294967296,-1"), (std::vector<ProcessId>{4, 30, 1000}));
  EXPECT_EQ(title_line(7, "claude\tin\r\nrepo"), "7\tclaude in  repo\n");
  const ConsoleTitles got = parse_title_lines("7\tclaude\r\n 9 \tbash\t2\nnot a line\n1,2\tx\n12\t\n");
  EXPECT_EQ(got, (ConsoleTitles{{7, "claude"}, {9, "bash\t2"}, {12, ""}}));
}

// Entries are keyed by the request string and live 1200 ms: a lookup at 1199 ms hits and one at
// 1200 ms misses. After clear(), the old entry still serves until 250 ms after its put. A new put
// then restarts the full lifetime.
TEST(ConsoleTitleExchange, CacheServesTheSameSessionsForOnePointTwoSeconds) {
  ConsoleTitleCache cache;
  const Instant t0 = Instant{} + std::chrono::hours(1);
  EXPECT_FALSE(cache.get("1,2", t0));
  cache.put("1,2", {}, t0);  // an empty answer (a reader that hung) is cached too
  EXPECT_TRUE(cache.get("1,2", t0 + std::chrono::milliseconds(1199)));
  EXPECT_FALSE(cache.get("1,2", t0 + std::chrono::milliseconds(1200)));
  EXPECT_FALSE(cache.get("1,3", t0));
  // A tab switch gives the titles up, but a burst of switches starts no reader before
  // 250 ms have passed since the last one.
  cache.clear();
  EXPECT_TRUE(cache.get("1,2", t0 + std::chrono::milliseconds(249)));
  EXPECT_FALSE(cache.get("1,2", t0 + std::chrono::milliseconds(250)));
  cache.put("1,2", {}, t0 + std::chrono::milliseconds(300));
  EXPECT_TRUE(cache.get("1,2", t0 + std::chrono::milliseconds(1000)));
}

TEST(KnownTabNames, ANewNameWakesARenameToAKnownOneDoesNot) {
  KnownTabNames names;
  names.reset({"\u280B claude", "bash"});
  EXPECT_FALSE(names.add("claude"));
  EXPECT_FALSE(names.add("  bash "));
  EXPECT_TRUE(names.add("\u2819 codex"));
  EXPECT_FALSE(names.add("codex"));
  names.clear();
  EXPECT_TRUE(names.add("bash"));
}

// A password box needs an edit-type class, matched without regard to case (Edit, RichEdit
// variants, a WinForms class containing ".EDIT."), together with the 0x20 style bit. A Button with
// 0x20 and an empty class are refused by class. An Edit without that bit is refused by style.
TEST(WindowClasses, PasswordBoxesByClassAndStyle) {
  struct Case {
    const char* cls;
    std::uint32_t style;
    bool expected;
  } cases[] = {
      {"Edit", 0x50010020, true},      // WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_PASSWORD
      {"EDIT", 0x20, true},
      {"RichEdit20W", 0x20, true},
      {"RICHEDIT50W", 0x20, true},
      {"WindowsForms10.EDIT.app.0.141b42a_r6_ad1", 0x20, true},
      {"Edit", 0x50010004, false},     // a multi-line prompt box
      {"Button", 0x20, false},         // BS_LEFTTEXT, not a password
      {"Chrome_RenderWidgetHostHWND", 0x20, false},
      {"", 0x20, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_password_box(c.cls, c.style), c.expected) << c.cls;
}

}  // namespace
}  // namespace velmir::surfaces
