// Terminal rules: which console sessions a terminal window shows, whether an AI
// command-line tool runs in them, and which session the selected tab belongs to.
// Everything here works on data (process snapshots, pseudo-console lists, titles).
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "surfaces/desktop.h"
#include "surfaces/ui_tree.h"

namespace velmir::surfaces {


// Terminals that show their sessions through pseudo consoles and own none themselves.
extern const std::array<std::string_view, 7> TAB_HOST_EXECUTABLES;

struct AiToolMatch {
  std::string tool_name;                  // normalised name of the first tool found
  std::vector<ProcessId> tool_processes;  // every tool process, in the order found
  ProcessId session = 0;                  // title test only: the first matching session
  bool operator==(const AiToolMatch&) const = default;
};

// The console sessions a window shows: the pseudo consoles it owns, or else the one
// session of a classic console window.
std::vector<ProcessId> console_sessions(WindowHandle window, ProcessId process_id,
                                        const ProcessSnapshot& snapshot,
                                        std::span<const PseudoConsole> pseudo_consoles);

// The AI command-line tools in the process tree under `root`.
std::optional<AiToolMatch> find_ai_tool(ProcessId root, const ProcessSnapshot& snapshot);

// A match only when every session of the window runs an AI tool.
std::optional<AiToolMatch> ai_sessions(WindowHandle window, ProcessId process_id,
                                       const ProcessSnapshot& snapshot,
                                       std::span<const PseudoConsole> pseudo_consoles);

// The window's one selected tab: its place among the window's tabs and its name,
// untrimmed; none with no or several selected.
struct SelectedTab {
  std::size_t index = 0;
  std::size_t count = 0;  // tabs in the window
  std::string title;
};
std::optional<SelectedTab> selected_tab(UiTree& tree, WindowHandle window);
std::optional<std::string> selected_tab_title(UiTree& tree, WindowHandle window);

// A terminal window's element and the names of its tabs, for the tab watch to subscribe
// to. Read as one pass of a guarded tree's budget; none when the window cannot be read or
// any call of the pass went unanswered: a list missing tabs would take them for new ones.
struct TerminalTabs {
  UiNode root;
  std::vector<std::string> names;
};
std::optional<TerminalTabs> read_terminal_tabs(UiTree& tree, WindowHandle window);

// Trimmed, with leading characters that are neither letters nor digits (a spinner, an
// icon) dropped.
std::string tidy_tab_title(std::string_view title);

using TitleReader = std::function<ConsoleTitles(const std::vector<ProcessId>&)>;

// The sessions whose console title is the selected tab's; a match only when each of them
// runs an AI tool. Needs at least two sessions (one is the session test's case).
std::optional<AiToolMatch> match_tab_title(WindowHandle window, ProcessId process_id,
                                           const ProcessSnapshot& snapshot,
                                           std::span<const PseudoConsole> pseudo_consoles,
                                           std::string_view tab_title,
                                           const TitleReader& console_titles);

// The "--console-titles" exchange: the reader gets the session ids joined by "," and
// answers one line per title, "<id>\t<title>\n".
std::vector<ProcessId> parse_title_request(std::string_view list);
std::string title_request(std::vector<ProcessId> sessions);  // sorted, joined by ","
std::string title_line(ProcessId session, std::string_view title);
ConsoleTitles parse_title_lines(std::string_view output);

// The last titles read, reused for the same sessions while younger than 1.2 s; given up
// by the tab watch when a tab is selected, though never sooner than 250 ms after the last
// reading, so that events in a burst cannot start a title reader each. Safe to share
// between threads.
class ConsoleTitleCache {
 public:
  static constexpr std::chrono::milliseconds kLifetime{1200};
  static constexpr std::chrono::milliseconds kMinReaderInterval{250};
  std::optional<ConsoleTitles> get(const std::string& request, Instant now);
  void put(std::string request, ConsoleTitles titles, Instant now);
  void clear();

 private:
  std::mutex mutex_;
  std::optional<std::string> request_;
  ConsoleTitles titles_;
  Instant at_{};
  bool stale_ = false;
};
ConsoleTitleCache& console_title_cache();

// The tidied names of the tabs of the terminal window the tab watch is subscribed to.
class KnownTabNames {
 public:
  static constexpr std::size_t kMaxNames = 256;
  // Starts over with the tabs of a newly subscribed window.
  void reset(const std::vector<std::string>& names);
  void clear();
  // True when the tidied name was not known yet (a new tab, or a tab renamed by a tool).
  bool add(std::string_view name);

 private:
  std::mutex mutex_;
  std::optional<std::set<std::string>> names_;
};
KnownTabNames& known_tab_names();

}  // namespace velmir::surfaces
