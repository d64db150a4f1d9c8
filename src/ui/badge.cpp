/*
 * Decides which top-level windows get a marker badge and where it goes. marker_targets keeps
 * visible windows that have a process, maps each one's executable to a surface, applies that
 * surface's watch rule, and keeps windows whose rectangle is large enough at the scene's DPI.
 * badge_rect then places the badge within the work area. badge_uncovered checks the windows listed
 * before the target in the stack for anything that would hide the badge.
 */
#include "ui/badge.h"

#include "text/unicode.h"

namespace velmir::ui {

std::string marker_label(const surfaces::Surface& s) {
  switch (s.watch) {
    case surfaces::WatchWhen::Always: return "Velmir \u00b7 " + std::string(s.display_name);
    case surfaces::WatchWhen::IfAITabActive: return "Velmir \u00b7 browser";
    case surfaces::WatchWhen::IfAIProcessRunning: return "Velmir \u00b7 terminal";
    case surfaces::WatchWhen::IfAIPaneFocused: return "Velmir \u00b7 assistant";
  }
  // Reached only for a watch value that none of the cases name.
  return "Velmir \u00b7 assistant";
}

bool badge_target_usable(const Rect& t, unsigned dpi) {
  return t.width() >= scale_px(kBadgeMinTargetWidth, dpi) &&
         t.height() >= scale_px(kBadgeMinTargetHeight, dpi);
}

Rect badge_rect(const Rect& t, bool compact, const std::optional<Rect>& work_area, unsigned dpi) {
  // A missing work area falls back to a 1920x1080 screen at the origin.
  const Rect w = work_area.value_or(Rect{0, 0, 1920, 1080});
  if (compact) {
    const std::int32_t size = scale_px(kRoundBadgeSize, dpi);
    // The round badge sits a scaled 76 px left of the target's right edge and 50 px below its top,
    // then is kept inside the work area.
    const std::int32_t x = clamp_low_first(t.right - scale_px(76, dpi), w.left, w.right - size);
    const std::int32_t y = clamp_low_first(t.top + scale_px(50, dpi), w.top, w.bottom - size);
    return {x, y, x + size, y + size};
  }
  const std::int32_t bw = scale_px(kTabBadgeWidth, dpi);
  const std::int32_t bh = scale_px(kTabBadgeHeight, dpi);
  const std::int32_t x = clamp_low_first(t.right - scale_px(44, dpi), w.left, w.right - bw);
  // The tab badge is centred vertically on the target.
  const std::int32_t y = clamp_low_first(t.top + (t.height() - bh) / 2, w.top, w.bottom - bh);
  return {x, y, x + bw, y + bh};
}

bool badge_uncovered(const std::vector<StackedWindow>& stack, surfaces::WindowHandle target,
                     const Rect& badge,
                     const std::function<std::optional<bool>(surfaces::WindowHandle)>& cloaked) {
  // Reaching the target first means nothing listed before it overlaps the badge. An overlapping
  // window hides the badge unless the cloaked callback says it is cloaked; an unknown answer, or
  // no callback, counts as visible. A target missing from the stack gives false.
  for (const StackedWindow& w : stack) {
    if (w.window == target) return true;
    if (!w.rect.overlaps(badge)) continue;
    const std::optional<bool> c = cloaked ? cloaked(w.window) : std::nullopt;
    if (!c.value_or(false)) return false;
  }
  return false;
}

bool marker_candidate(const TopLevelWindow& w) {
  return w.visible && w.process != 0 && !surfaces::is_pseudo_console_class(w.class_name);
}

std::vector<MarkerTarget> marker_targets(const MarkerScene& scene) {
  std::vector<MarkerTarget> out;
  for (const TopLevelWindow& w : scene.windows) {
    if (!marker_candidate(w)) continue;
    const std::optional<std::string> exe = scene.executable ? scene.executable(w.process) : std::nullopt;
    if (!exe) continue;
    const surfaces::Surface* surface = surfaces::lookup_surface(*exe);
    if (surface == nullptr) continue;
    // A zero foreground handle matches nothing, so no window counts as foreground then.
    const bool foreground = scene.foreground != 0 && scene.foreground == w.window;
    bool target = false;
    switch (surface->watch) {
      case surfaces::WatchWhen::Always:
        target = true;
        break;
      case surfaces::WatchWhen::IfAIProcessRunning:
        // A terminal qualifies when every session in it is judged AI, or when it is the foreground
        // window and also the watched one.
        target = (scene.all_sessions_ai && scene.all_sessions_ai(w.window)) ||
                 (foreground && scene.watched_window == w.window);
        break;
      case surfaces::WatchWhen::IfAITabActive:
      case surfaces::WatchWhen::IfAIPaneFocused:
        // Browser and assistant surfaces qualify only as the foreground window, and only while
        // some window is being watched.
        target = foreground && scene.watched_window.has_value();
        break;
    }
    if (!target) continue;
    const std::optional<Rect> rect = scene.window_rect ? scene.window_rect(w.window) : std::nullopt;
    if (!rect || !badge_target_usable(*rect, scene.dpi)) continue;
    // The last field marks terminal-kind surfaces.
    out.push_back({marker_label(*surface), w.window, *rect,
                   surface->watch == surfaces::WatchWhen::IfAIProcessRunning});
  }
  return out;
}

}  // namespace velmir::ui
