// A model of the card's fonts for host tests: advance widths by kind of character, rounded
// to the monitor's pixels as hinted fonts are, and line breaking after blanks and between
// wide (CJK) characters. Its widths are on the generous side of Tahoma and Segoe UI, so a
// layout that holds here holds with them; the Win32 tests repeat the check with GDI.
#pragma once

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "text/unicode.h"
#include "ui/card_layout.h"

namespace velmir::ui::test {

inline bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6);
}

// Advance in em.
inline double advance_em(char32_t c) {
  if (is_wide(c)) return 1.0;
  if (c == ' ' || c == 0xA0) return 0.32;
  if (c < 0x80) {
    const char a = static_cast<char>(c);
    if (a == 'm' || a == 'w') return 0.86;
    if (a == 'M' || a == 'W') return 0.95;
    if (a == 'i' || a == 'l' || a == 'j' || a == '\'' || a == '.' || a == ',' || a == ':' || a == ';') return 0.3;
    if (a >= 'A' && a <= 'Z') return 0.72;
    if (a >= 'a' && a <= 'z') return 0.58;
    if (a >= '0' && a <= '9') return 0.6;
    return 0.45;
  }
  if (c == 0x2014 || c == 0x2026) return 1.0;
  // Accented Latin and everything else narrow: the width of a wide lowercase letter.
  return 0.75;
}

class ModelText {
 public:
  explicit ModelText(unsigned dpi) : dpi_(dpi) {}

  TextSize operator()(std::string_view text, CardFont font, std::int32_t wrap_width) const {
    const std::int32_t px = scale_px(card_font_size(font), dpi_);
    const double bold = card_font_bold(font) ? 1.08 : 1.0;
    const std::int32_t limit = wrap_width > 0 ? scale_px(wrap_width, dpi_) : 0;
    struct Piece {
      std::int32_t width;
      bool space, newline, breaks_after;
    };
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < text.size();) {
      const auto d = text::decode_utf8(text, i);
      i += d.len;
      const char32_t c = d.cp;
      if (c == '\n') {
        pieces.push_back({0, false, true, false});
        continue;
      }
      const auto w = static_cast<std::int32_t>(std::lround(advance_em(c) * px * bold));
      pieces.push_back({w, c == ' ', false, c == ' ' || is_wide(c)});
    }
    // Greedy wrapping: a line breaks at the last opportunity that keeps it within the
    // limit; a piece without one overflows, and the measured width says so.
    std::int32_t lines = 1, widest = 0, line = 0, at_break = 0;
    std::size_t line_start = 0, last_break = SIZE_MAX;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const Piece& p = pieces[i];
      if (p.newline) {
        widest = std::max(widest, line);
        ++lines, line = 0, line_start = i + 1, last_break = SIZE_MAX;
        continue;
      }
      if (limit > 0 && !p.space && line + p.width > limit && last_break != SIZE_MAX && last_break >= line_start) {
        widest = std::max(widest, at_break);
        ++lines;
        line = 0;
        for (std::size_t k = last_break + 1; k < i; ++k) line += pieces[k].width;
        line_start = last_break + 1;
        last_break = SIZE_MAX;
      }
      line += p.width;
      if (p.breaks_after) {
        last_break = i;
        at_break = p.space ? line - p.width : line;  // a blank at the end of a line takes no room
      }
    }
    widest = std::max(widest, line);
    return {unscale_up(widest), unscale_up(lines * px)};
  }

 private:
  std::int32_t unscale_up(std::int32_t device) const {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(device) * kBaseDpi + dpi_ - 1) / dpi_);
  }
  unsigned dpi_;
};

}  // namespace velmir::ui::test
