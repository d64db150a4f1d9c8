// Win32 sources only: what the agent's windows share — DPI awareness and monitor DPI,
// work areas, colour and rectangle conversions, the brand image.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "ui/geometry.h"
#include "ui/notice_card.h"

namespace velmir::desktop {

// Declares the process per-monitor DPI aware (once; later calls do nothing), so that the
// windows are drawn at the monitor's own scale instead of being stretched by the system.
void declare_dpi_awareness() noexcept;

// The DPI of a monitor (96 when it cannot be read).
unsigned monitor_dpi(HMONITOR monitor) noexcept;
unsigned window_dpi(HWND window) noexcept;

// The work area of the monitor nearest to a window or a point.
std::optional<ui::Rect> work_area_near(HWND window) noexcept;
std::optional<ui::Rect> work_area_at(POINT p) noexcept;
ui::Rect primary_screen() noexcept;
// Every display with its work area and DPI, in the order Windows lists them.
std::vector<ui::Monitor> read_monitors() noexcept;

inline ui::Rect to_rect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
inline RECT to_win(const ui::Rect& r) { return {r.left, r.top, r.right, r.bottom}; }
inline COLORREF colorref(ui::Rgb c) { return RGB(c.r, c.g, c.b); }
std::optional<ui::Rect> window_rect(HWND window) noexcept;

// The brand mark: an 84 x 55 premultiplied 32-bit bitmap from the executable's resources,
// made once. Null when the program carries none (test programs).
HBITMAP brand_bitmap() noexcept;
inline constexpr int kBrandWidth = 84;
inline constexpr int kBrandHeight = 55;
// Draws the brand mark scaled into the rectangle, blending its alpha.
void draw_brand(HDC dc, const RECT& into) noexcept;

}  // namespace velmir::desktop
