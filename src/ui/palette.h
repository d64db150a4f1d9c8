// The colours of the card and the badge: the brand's, or under a high-contrast theme the
// system's own, so that the reader's chosen contrast holds on the agent's windows too.
#pragma once

#include <optional>

#include "ui/notice.h"
#include "ui/notice_card.h"

namespace velmir::ui {

// The system colours a high-contrast theme sets (GetSysColor).
struct SystemColours {
  Rgb window, window_text, highlight, highlight_text, button_face, button_text, hot_light;
  bool operator==(const SystemColours&) const = default;
};

struct CardPalette {
  Rgb background, border, brand_text, heading, title, body;
  Rgb primary_fill, primary_hover_fill, primary_text;
  Rgb secondary_fill, secondary_hover_fill, secondary_text, secondary_hover_text;
  bool secondary_filled = false;  // a resting secondary button is filled (and framed) too
  Rgb focus;
  bool solid_focus = false;  // a two-pixel frame instead of the dotted focus rectangle
  bool operator==(const CardPalette&) const = default;
};

// The brand colours, or with `high_contrast` the theme's: text in window text on window,
// a primary button in highlight, a secondary one in button face framed in window text,
// a hovered one in highlight, and a solid focus frame.
CardPalette card_palette(NoticeVariant v, const std::optional<SystemColours>& high_contrast);

struct BadgePalette {
  Rgb fill, frame, text, dot;
  Rgb mark_back;  // the circle behind the brand mark
  Rgb ring;       // a round badge's ring
  bool framed = false;
  bool operator==(const BadgePalette&) const = default;
};
// The badge opens the console when clicked: under a high-contrast theme its words take
// the colour of links (hot light) on window.
BadgePalette badge_palette(const std::optional<SystemColours>& high_contrast);

}  // namespace velmir::ui
