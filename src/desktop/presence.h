// The presence badge: a hidden controller window on the main thread that, every 50 ms,
// takes the newest list of windows to mark and keeps one badge window per target
// ("VelmirPresence"). Win32 only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "judgement/policy.h"
#include "surfaces/desktop.h"
#include "ui/badge.h"

namespace velmir::desktop {

// Main thread: registers the class, creates the controller and starts its timer.
// `policy` (may be null: the organisation's setting counts as yes) must outlive the window.
[[nodiscard]] bool create_presence_controller(const judgement::PolicyStore* policy = nullptr);

// What marker_targets needs from the composer watch besides the windows themselves.
struct MarkerQueries {
  std::function<std::optional<std::string>(surfaces::ProcessId)> executable;
  // The terminal session test for a window (one process snapshot per pass).
  std::function<bool(surfaces::WindowHandle)> all_sessions_ai;
  // The window of the composer watch's latest resolution, at most 1.5 s old.
  std::optional<surfaces::WindowHandle> watched_window;
};
// Composer watch thread: the windows that should carry a badge now.
std::vector<ui::MarkerTarget> marker_targets(const MarkerQueries& queries);

// The top-level windows the badge's enumeration keeps (ui::marker_candidate), in the
// system's order.
std::vector<surfaces::WindowHandle> marker_candidate_windows();

// Any thread: replaces the list the controller has not taken yet.
void post_marker_targets(std::vector<ui::MarkerTarget> targets);

// Main thread (the controller's timer): creates, moves, shows, hides and destroys badges.
void apply_marker_targets(const std::vector<ui::MarkerTarget>& targets);

// The badge windows now shown, by target (tests), and how long the last apply took.
std::vector<surfaces::WindowHandle> shown_badges();
std::chrono::nanoseconds last_marker_step_time();

}  // namespace velmir::desktop
