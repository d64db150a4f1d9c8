// Terminal rules: which console sessions a terminal window shows, whether an AI
// command-line tool runs in them, and which session the selected tab belongs to.
// Everything here works on data (process snapshots, pseudo-console lists, titles).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "surfaces/desktop.h"

namespace velmir::surfaces {

class UiTree;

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

// The name of the window's one selected tab, untrimmed; none with no or several selected.
std::optional<std::string> selected_tab_title(UiTree& tree, WindowHandle window);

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

}  // namespace velmir::surfaces
