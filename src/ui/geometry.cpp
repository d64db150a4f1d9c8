#include "ui/geometry.h"

#include <algorithm>

namespace velmir::ui {

namespace {

std::int32_t rounded_ratio(std::int64_t num, std::int64_t den) {
  if (den <= 0) return static_cast<std::int32_t>(num);
  const std::int64_t half = den / 2;
  return static_cast<std::int32_t>(num >= 0 ? (num + half) / den : -((-num + half) / den));
}

}  // namespace

std::int32_t scale_px(std::int32_t px96, unsigned dpi) {
  if (dpi == 0) dpi = kBaseDpi;
  return rounded_ratio(static_cast<std::int64_t>(px96) * dpi, kBaseDpi);
}

std::int32_t unscale_px(std::int32_t px, unsigned dpi) {
  if (dpi == 0) dpi = kBaseDpi;
  return rounded_ratio(static_cast<std::int64_t>(px) * kBaseDpi, dpi);
}

Rect scale_rect(const Rect& r, unsigned dpi) {
  return {scale_px(r.left, dpi), scale_px(r.top, dpi), scale_px(r.right, dpi),
          scale_px(r.bottom, dpi)};
}

std::int32_t clamp_low_first(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  return std::clamp(v, lo, std::max(hi, lo));
}

}  // namespace velmir::ui
