// The catalog of AI surfaces and foreground resolution: which program is a known surface,
// when it is watched, and what the user is typing into right now.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "surfaces/browser_gate.h"
#include "surfaces/desktop.h"

namespace velmir::surfaces {

// When a catalogued surface is watched. The values are the one-byte codes.
enum class WatchWhen : std::uint8_t {
  Always = 0,              // desktop AI applications
  IfAITabActive = 1,       // browsers
  IfAIProcessRunning = 2,  // terminals and an editor with terminals
  IfAIPaneFocused = 3,     // office applications and code editors: their AI pane
};

// "Always", "IfAITabActive", ...
std::string_view watch_when_name(WatchWhen w);

struct Surface {
  std::string_view display_name;
  std::span<const std::string_view> executables;  // lowercase, with extension
  WatchWhen watch;
};

// The 37 catalogued applications, in the order that decides which entry wins.
std::span<const Surface> catalog();

// The entry whose executable equals the trimmed, ASCII-lowercased name, or nullptr.
const Surface* lookup_surface(std::string_view executable);

// Code editors with an AI chat or agent panel: watched only while the focus is in it.
bool is_code_editor(std::string_view display_name);
// The focused element, or one of its first four ancestors, carries the name of an editor's
// AI chat or agent panel.
bool editor_ai_pane_focused(UiTree& tree);

// Browsers whose address bar is itself an AI prompt box.
bool is_ai_browser(std::string_view display_name);

// Lowercased, trimmed, one script or executable extension dropped: "Claude.EXE" -> "claude".
std::string normalize_program_name(std::string_view name);

extern const std::array<std::string_view, 43> AI_CLI_NAMES;
extern const std::array<std::string_view, 2> AI_CLI_PREFIXES;

bool is_ai_cli(std::string_view executable);

// Separator between a display name and its detail in destination labels.
inline constexpr std::string_view LABEL_SEPARATOR = " \u00B7 ";

// What the foreground window resolved to. All texts are copies.
struct WatchTarget {
  bool found_by_title = false;      // from a terminal tab's title: expires on a tab switch
  std::uint64_t tab_switch_mark = 0;  // tab_switch_count when a by-title result was made
  std::string executable;           // lowercase
  std::string label;                // the destination that notices and reports name
  std::vector<ProcessId> ai_tool_processes;  // terminals only
  std::optional<std::string> url;   // browsers resolved by URL: the address bar as read
  ProcessId session = 0;            // by-title results: the matched console session
  WindowHandle window = 0;
  WatchWhen watch = WatchWhen::Always;
  Instant made_at{};
  // The composer watch found a standard password box with the focus when it published this
  // target: the hooks ask the window system again before they record a key.
  bool password_focus = false;
};

// The terminal tab a by-title result was last found for, known by what a new title does not
// change: its window, its place among that window's tabs, and the session whose process
// tree runs the tool.
struct TabIdentity {
  WindowHandle window = 0;
  std::size_t index = 0;
  std::size_t count = 0;
  std::uint64_t tab_switch_mark = 0;
  ProcessId session = 0;
};

// The state resolve_foreground keeps between calls; one per composer watch thread.
struct ResolutionCache {
  static constexpr std::chrono::milliseconds kSnapshotLifetime{1500};

  std::optional<WatchTarget> last;
  std::optional<TabIdentity> tab;
  std::chrono::milliseconds lifetime{750};
  AddressBarCache address_bar;
  std::optional<ProcessSnapshot> snapshot;
  Instant snapshot_taken{};
};

// A kind of AI surface in front that the agent could not watch. Content-free: only the
// kind is kept, and how long such a surface was in front.
enum class Unwatched : std::uint8_t {
  None = 0,
  BrowserTab,     // a browser without the extension whose tab could not be read
  EditorChat,     // a code editor whose chat panel could not be read
  Elevated,       // an AI app or terminal running above the agent's integrity level
  MixedTerminal,  // a terminal whose tabs run an AI tool and a shell, its tab unreadable
};
inline constexpr std::size_t kUnwatchedKinds = 4;
// The kinds in the order of their names: "browser_tab", "editor_chat", "elevated",
// "mixed_terminal" (index = value - 1).
std::string_view unwatched_name(Unwatched kind);

// What the user is typing into, or none when the foreground is not watched. With `why`,
// a surface resolution gave up on because it could not read it is named there (None
// otherwise, and for a cached result).
std::optional<WatchTarget> resolve_foreground(ResolutionCache& cache, Desktop& desktop,
                                              Instant now, Unwatched* why = nullptr);

// The surface in front that the agent cannot watch, after resolution gave `target` and
// `why`: a resolved AI app or terminal (or a mixed terminal) whose process runs above the
// agent is Elevated; otherwise a resolved target is watched (None) and `why` stands.
Unwatched unwatched_in_front(Desktop& desktop, const std::optional<WatchTarget>& target, Unwatched why);

}  // namespace velmir::surfaces
