// The presence badge as data: which windows carry one, where it sits, and whether a
// window above its target hides it. The Win32 controller gathers the facts and applies
// the answers. Lengths are in 96-DPI pixels scaled to the monitor.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "surfaces/catalog.h"
#include "surfaces/desktop.h"
#include "ui/geometry.h"

namespace velmir::ui {

// A window smaller than this carries no badge.
inline constexpr std::int32_t kBadgeMinTargetWidth = 240;
inline constexpr std::int32_t kBadgeMinTargetHeight = 200;
inline constexpr std::int32_t kTabBadgeWidth = 38;
inline constexpr std::int32_t kTabBadgeHeight = 206;
inline constexpr std::int32_t kRoundBadgeSize = 56;

struct MarkerTarget {
  std::string label;  // "Velmir · ChatGPT", "Velmir · browser", ...
  surfaces::WindowHandle window = 0;
  Rect rect;             // the target's window rectangle when the list was made
  bool compact = false;  // a round badge (terminals) instead of a tab
  bool operator==(const MarkerTarget&) const = default;
};

// "Velmir · " + the display name for applications watched always; otherwise the kind.
std::string marker_label(const surfaces::Surface& surface);

bool badge_target_usable(const Rect& target, unsigned dpi);

// The badge's rectangle for a target: a tab on its right edge, vertically centred, or a
// round badge near its top-right corner; kept inside the work area (0, 0, 1920, 1080
// when none could be read).
Rect badge_rect(const Rect& target, bool compact, const std::optional<Rect>& work_area,
                unsigned dpi);

// One visible top-level window of another process, in Z order from the top.
struct StackedWindow {
  surfaces::WindowHandle window = 0;
  Rect rect;
};
// Whether the badge shows: no window above the target overlaps it unless that window is
// cloaked (`cloaked` says so; none, a failed query, counts as covering). A target not in
// the stack is hidden.
bool badge_uncovered(const std::vector<StackedWindow>& stack, surfaces::WindowHandle target,
                     const Rect& badge,
                     const std::function<std::optional<bool>(surfaces::WindowHandle)>& cloaked);

// The facts marker_targets works from, gathered on the composer watch thread.
struct TopLevelWindow {
  surfaces::WindowHandle window = 0;
  std::string class_name;  // at most 64 units were read
  surfaces::ProcessId process = 0;
  bool visible = false;
};
// Whether the badge's enumeration keeps a window: visible, of a known process, and not a
// pseudo console's own window.
bool marker_candidate(const TopLevelWindow& window);

struct MarkerScene {
  std::vector<TopLevelWindow> windows;  // EnumWindows order
  surfaces::WindowHandle foreground = 0;  // 0: none, or its executable was unreadable
  std::function<std::optional<std::string>(surfaces::ProcessId)> executable;
  std::function<std::optional<Rect>(surfaces::WindowHandle)> window_rect;
  // The terminal session test: every console session of the window runs an AI tool.
  std::function<bool(surfaces::WindowHandle)> all_sessions_ai;
  // The window of the composer watch's latest resolution (at most 1.5 s old), if any.
  std::optional<surfaces::WindowHandle> watched_window;
  unsigned dpi = kBaseDpi;
};
std::vector<MarkerTarget> marker_targets(const MarkerScene& scene);

}  // namespace velmir::ui
