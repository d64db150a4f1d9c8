// The badge scene as the composer watch computes it, off the main thread: which windows
// carry a badge now, and where they are. The badge windows themselves are presence.h's.
// Win32 only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "surfaces/catalog.h"
#include "surfaces/desktop.h"
#include "ui/badge.h"

namespace velmir::desktop {

// What marker_targets needs from the composer watch besides the windows themselves.
struct MarkerQueries {
  std::function<std::optional<std::string>(surfaces::ProcessId)> executable;
  // The terminal session test for a window (one process snapshot per pass).
  std::function<bool(surfaces::WindowHandle)> all_sessions_ai;
  // The window of the composer watch's latest resolution, at most 1.5 s old.
  std::optional<surfaces::WindowHandle> watched_window;
};
// The windows that should carry a badge now.
std::vector<ui::MarkerTarget> marker_targets(const MarkerQueries& queries);

// marker_targets with this machine's queries, given the window of the composer watch's
// latest resolution (none: nothing is watched).
std::vector<ui::MarkerTarget> current_marker_targets(std::optional<surfaces::WindowHandle> watched_window);

// The top-level windows the badge's enumeration keeps (ui::marker_candidate), in the
// system's order.
std::vector<surfaces::WindowHandle> marker_candidate_windows();

}  // namespace velmir::desktop
