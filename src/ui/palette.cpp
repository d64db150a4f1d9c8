/*
 * Picks the colours for a notice card and for the badge. With no system colours given, the card
 * gets fixed brand colours plus an accent chosen per notice variant. With system colours given,
 * each role takes one of the high-contrast theme's colours. The badge is built positionally, so
 * its initialiser order must follow BadgePalette's fields: fill, frame, text, dot, mark_back,
 * ring, framed.
 */
#include "ui/palette.h"

namespace velmir::ui {

CardPalette card_palette(NoticeVariant v, const std::optional<SystemColours>& hc) {
  CardPalette p;
  if (!hc) {
    // The variant's accent colours both the heading and the primary button, and the button's hover
    // colour is derived from it.
    const Rgb accent = notice_accent(v);
    p.background = kNoticeBackground;
    p.border = kNoticeBorder;
    p.brand_text = kNoticeBrandText;
    p.heading = accent;
    p.title = kNoticeTitleText;
    p.body = kNoticeBodyText;
    p.primary_fill = accent;
    p.primary_hover_fill = hovered_accent(accent);
    p.primary_text = {0xFF, 0xFF, 0xFF};
    p.secondary_fill = kNoticeBackground;
    p.secondary_hover_fill = kNoticeBorder;
    p.secondary_text = kNoticeBodyText;
    p.secondary_hover_text = kNoticeTitleText;
    p.focus = {0, 0, 0};
    return p;
  }
  // Every text role takes window text on window, so only the buttons and focus stand apart. The
  // primary hover keeps the resting highlight.
  p.background = hc->window;
  p.border = hc->window_text;
  p.brand_text = hc->window_text;
  p.heading = hc->window_text;
  p.title = hc->window_text;
  p.body = hc->window_text;
  p.primary_fill = hc->highlight;
  p.primary_hover_fill = hc->highlight;
  p.primary_text = hc->highlight_text;
  p.secondary_fill = hc->button_face;
  p.secondary_hover_fill = hc->highlight;
  p.secondary_text = hc->button_text;
  p.secondary_hover_text = hc->highlight_text;
  p.secondary_filled = true;
  p.focus = hc->window_text;
  p.solid_focus = true;
  return p;
}

BadgePalette badge_palette(const std::optional<SystemColours>& hc) {
  if (!hc) {
    // In brand mode fill and frame are the same colour and framed is false.
    return {{0x10, 0x2A, 0x43}, {0x10, 0x2A, 0x43}, {0xFF, 0xFF, 0xFF}, {0x0F, 0x9E, 0x8A},
            {0xFF, 0xFF, 0xFF}, {0x0F, 0x9E, 0x8A}, false};
  }
  return {hc->window, hc->window_text, hc->hot_light, hc->window_text, hc->window, hc->window_text, true};
}

}  // namespace velmir::ui
