// Plain rectangles and the scaling from the 96-DPI pixels in which every size of the
// agent's windows is given to the pixels of the monitor a window is on.
#pragma once

#include <cstdint>
#include <vector>

namespace velmir::ui {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  [[nodiscard]] std::int32_t width() const { return right - left; }
  [[nodiscard]] std::int32_t height() const { return bottom - top; }
  // Left and top inclusive, right and bottom exclusive.
  [[nodiscard]] bool contains(Point p) const {
    return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
  }
  // Overlap on both axes with a positive area; rectangles that only touch do not.
  [[nodiscard]] bool overlaps(const Rect& o) const {
    return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
  }
  bool operator==(const Rect&) const = default;
};

inline constexpr unsigned kBaseDpi = 96;

// A length in 96-DPI pixels at `dpi`, rounded half away from zero, so that the same
// length scales the same way wherever it stands (a button and its gap add up).
std::int32_t scale_px(std::int32_t px96, unsigned dpi);
// The inverse, for a length measured on the monitor and kept in 96-DPI pixels.
std::int32_t unscale_px(std::int32_t px, unsigned dpi);
// Every edge scaled: a rectangle laid out at 96 DPI, in the monitor's pixels.
Rect scale_rect(const Rect& r96, unsigned dpi);

// A display as the agent's windows place themselves on it.
struct Monitor {
  Rect bounds;
  Rect work;  // without the taskbar and docked bars
  unsigned dpi = kBaseDpi;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

// The monitor holding `p`, or nullptr.
const Monitor* monitor_holding(const std::vector<Monitor>& monitors, Point p);
// The monitor holding `p`, else the one nearest to it; nullptr only without monitors.
const Monitor* monitor_nearest(const std::vector<Monitor>& monitors, Point p);
// The primary monitor, else the first; nullptr only without monitors.
const Monitor* primary_monitor(const std::vector<Monitor>& monitors);

// `v` clamped into [lo, max(hi, lo)]: a window larger than its work area keeps its
// top-left corner on screen.
std::int32_t clamp_low_first(std::int32_t v, std::int32_t lo, std::int32_t hi);

}  // namespace velmir::ui
