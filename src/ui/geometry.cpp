/*
 * Converts lengths between 96-DPI pixels and monitor pixels with integer rounding, and picks a
 * monitor for a point: the one holding it, else the nearest, else none. primary_monitor falls back
 * to the first monitor, and clamp_low_first keeps a window's top-left corner inside its area.
 */
#include "ui/geometry.h"

#include <algorithm>

namespace velmir::ui {

namespace {

// Divides with rounding half away from zero in 64-bit arithmetic. For 15 px at 144 DPI: (2160 +
// 48) / 96 = 23, and -15 px gives -23. A non-positive denominator returns the numerator unchanged.
std::int32_t rounded_ratio(std::int64_t num, std::int64_t den) {
  if (den <= 0) return static_cast<std::int32_t>(num);
  const std::int64_t half = den / 2;
  return static_cast<std::int32_t>(num >= 0 ? (num + half) / den : -((-num + half) / den));
}

}  // namespace

// A dpi of 0 counts as 96, so the length comes back unchanged.
std::int32_t scale_px(std::int32_t px96, unsigned dpi) {
  if (dpi == 0) dpi = kBaseDpi;
  return rounded_ratio(static_cast<std::int64_t>(px96) * dpi, kBaseDpi);
}

// 23 px at 144 DPI: (2208 + 72) / 144 = 15, which undoes the example above.
std::int32_t unscale_px(std::int32_t px, unsigned dpi) {
  if (dpi == 0) dpi = kBaseDpi;
  return rounded_ratio(static_cast<std::int64_t>(px) * kBaseDpi, dpi);
}

Rect scale_rect(const Rect& r, unsigned dpi) {
  return {scale_px(r.left, dpi), scale_px(r.top, dpi), scale_px(r.right, dpi),
          scale_px(r.bottom, dpi)};
}

// When hi is below lo the range collapses to lo. This keeps std::clamp's precondition, and v lands
// on lo.
std::int32_t clamp_low_first(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  return std::clamp(v, lo, std::max(hi, lo));
}

const Monitor* monitor_holding(const std::vector<Monitor>& monitors, Point p) {
  for (const Monitor& m : monitors) {
    if (m.bounds.contains(p)) return &m;
  }
  return nullptr;
}

// Strict < means the earlier monitor wins a tie. Right and bottom are exclusive, so the nearest
// column is right - 1: point (2000, 500) against 0..1920 gives dx = 81.
const Monitor* monitor_nearest(const std::vector<Monitor>& monitors, Point p) {
  if (const Monitor* m = monitor_holding(monitors, p)) return m;
  const Monitor* best = nullptr;
  std::int64_t best_distance = 0;
  for (const Monitor& m : monitors) {
    // Distance to the nearest pixel of the monitor, per axis, then squared.
    const std::int64_t dx = p.x < m.bounds.left ? m.bounds.left - p.x
                            : p.x >= m.bounds.right ? p.x - (m.bounds.right - 1) : 0;
    const std::int64_t dy = p.y < m.bounds.top ? m.bounds.top - p.y
                            : p.y >= m.bounds.bottom ? p.y - (m.bounds.bottom - 1) : 0;
    const std::int64_t d = dx * dx + dy * dy;
    if (best == nullptr || d < best_distance) {
      best = &m;
      best_distance = d;
    }
  }
  return best;
}

const Monitor* primary_monitor(const std::vector<Monitor>& monitors) {
  for (const Monitor& m : monitors) {
    if (m.primary) return &m;
  }
  return monitors.empty() ? nullptr : &monitors.front();
}

}  // namespace velmir::ui
