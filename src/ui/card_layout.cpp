/*
 * Lays out the notice card from its measured texts. card_texts localises and tidies a notice's
 * heading, title and body and picks its buttons through layout_buttons. layout_card then measures
 * those texts with the caller's MeasureText to place each piece and choose the card's height. A
 * heading taller than one line pushes the title and body down by the excess. Buttons sit side by
 * side unless a label overflows its share; then there is one per row, and each extra row adds 50
 * pixels. The height is capped by the limit from card_height_limit, and body_cut records when the
 * body no longer fits.
 */
#include "ui/card_layout.h"

#include <algorithm>

#include "ui/strings.h"

namespace velmir::ui {

// Sizes are in 96-DPI pixels; a value outside the enum gets the text size, 15.
std::int32_t card_font_size(CardFont f) {
  switch (f) {
    case CardFont::Text: return 15;
    case CardFont::Heading: return 22;
    case CardFont::Title: return 17;
  }
  return 15;
}

bool card_font_bold(CardFont f) { return f == CardFont::Heading; }

// Without a work area the cap is 460. Otherwise it is the work area less 56 above and 56 below,
// never under 460: a 1040-pixel work area gives 1040 - 112 = 928.
std::int32_t card_height_limit(std::optional<std::int32_t> work_area_height) {
  if (!work_area_height) return kNoticeMaxHeight;
  return std::max(kNoticeMaxHeight, *work_area_height - 2 * 56);
}

namespace {

// The English card's one-line geometry: heading line 48-76, title from 82, the body 8
// below the title, and 68 between the body's room and the card's bottom edge.
constexpr std::int32_t kHeadingTop = 48;
constexpr std::int32_t kHeadingLine = 28;
constexpr std::int32_t kTitleTop = 82;
constexpr std::int32_t kBodyGap = 8;
constexpr std::int32_t kBelowBody = 68;
constexpr std::int32_t kButtonsFromBottom = 62;
constexpr std::int32_t kButtonHeight = 40;
constexpr std::int32_t kButtonRow = 50;  // a button and the gap above the next row

}  // namespace

// Worked example with one button row: the heading measures 56 (two lines), so the shift is 28 and
// the title starts at 110. A 22-pixel title puts the body at 110 + 22 + 8 = 140. A 60-pixel body
// then needs 140 + 60 + 68 = 268, which beats the collapsed floor of 214.
CardLayout layout_card(const CardTexts& t, const MeasureText& measure, std::int32_t limit) {
  CardLayout l;
  // An empty text counts as 0 without being measured, so a missing title leaves the body 8 below
  // the title's top.
  const auto wrapped = [&](const std::string& s, CardFont f) -> std::int32_t {
    return s.empty() ? 0 : measure(s, f, kNoticeTextWidth).height;
  };
  // The heading keeps at least one 28-pixel line even when it is empty, so the shift is never
  // negative.
  const std::int32_t heading_h = std::max(kHeadingLine, wrapped(t.heading, CardFont::Heading));
  const std::int32_t shift = heading_h - kHeadingLine;
  const std::int32_t title_h = wrapped(t.title, CardFont::Title);
  const std::int32_t body_h = wrapped(t.body, CardFont::Text);

  // Buttons side by side share the row equally (the card's fixed widths); a label that does not
  // fit its share puts every button on a row of its own.
  const std::size_t n = t.buttons.size();
  // With no buttons the count is treated as one slot, which avoids a division by zero. Each share
  // is (392 - 10 * slots) / slots: 186 for two buttons, 120 for three.
  const std::int32_t slots = n == 0 ? 1 : static_cast<std::int32_t>(n);
  const std::int32_t share = (392 - 10 * slots) / slots;
  for (const NoticeButton& b : t.buttons) {
    // Labels are measured on one line (wrap width 0) plus padding on both sides. A single button
    // never stacks. Once one label overflows, the flag stays set, because a later label that fits
    // does not reset it.
    if (measure(b.label, CardFont::Text, 0).width + 2 * kButtonPadding > share) l.stacked = n > 1;
  }
  const std::int32_t rows = l.stacked ? static_cast<std::int32_t>(n) : 1;
  // Each row past the first adds 50: three stacked buttons add 100.
  const std::int32_t extra_rows = (rows - 1) * kButtonRow;

  const std::int32_t title_top = kTitleTop + shift;
  const std::int32_t body_top = title_top + title_h + kBodyGap;
  const std::int32_t needed = body_top + body_h + kBelowBody + extra_rows;
  std::int32_t floor = kNoticeCollapsedHeight;
  // An expanded card with a detail uses the same body + 202 rule as notice_height; an expanded
  // card without one uses 296.
  if (t.expanded) floor = t.has_detail ? body_h + 202 : kNoticeExpandedHeight;
  // The cap never drops below the collapsed 214, even if the caller's limit is lower.
  const std::int32_t cap = std::max(limit, kNoticeCollapsedHeight);
  l.height = std::min(std::max({floor, needed, kNoticeCollapsedHeight}), cap);
  // Set only when the cap cut the height below what the texts need.
  l.body_cut = needed > l.height;

  l.heading = {kNoticeTextLeft, kHeadingTop, kNoticeTextRight, kHeadingTop + heading_h};
  l.title = {kNoticeTextLeft, title_top, kNoticeTextRight, title_top + title_h};
  // The body's bottom follows the final height. A floor taller than needed lengthens the body's
  // rectangle, a cut shortens it, and max keeps its height from going negative.
  const std::int32_t body_bottom = l.height - kBelowBody - extra_rows;
  l.body = {kNoticeTextLeft, body_top, kNoticeTextRight, std::max(body_top, body_bottom)};

  l.buttons = t.buttons;
  std::int32_t x = kNoticeTextLeft;
  for (std::size_t i = 0; i < n; ++i) {
    NoticeButton& b = l.buttons[i];
    if (l.stacked) {
      // The last button sits 62 above the bottom and each earlier one sits 50 higher. With two
      // buttons and a height of 268, their tops are 156 and 206.
      const std::int32_t top = l.height - kButtonsFromBottom - static_cast<std::int32_t>(n - 1 - i) * kButtonRow;
      b.rect = {kNoticeTextLeft, top, kNoticeTextRight, top + kButtonHeight};
    } else {
      const bool last = i + 1 == n;
      const std::int32_t top = l.height - kButtonsFromBottom;
      // The last button stretches to x = 406 and takes any remainder of the division. For two
      // buttons: 24..210 and 220..406.
      b.rect = {x, top, last ? kNoticeTextRight : x + share, top + kButtonHeight};
      x += share + 10;
    }
  }
  return l;
}

// Only Expand depends on the variant: the first-use card says "What's recorded" and every other
// card says "More". A value outside the enum gets "Got it".
std::string button_label(NoticeAction action, NoticeVariant variant, Language lang) {
  switch (action) {
    case NoticeAction::SendAnyway: return text(lang, Text::ButtonSendAnyway);
    case NoticeAction::Redact: return text(lang, Text::ButtonRedact);
    case NoticeAction::Expand:
      return text(lang, variant == NoticeVariant::Active ? Text::ButtonWhatsRecorded : Text::ButtonMore);
    case NoticeAction::Collapse: return text(lang, Text::ButtonLess);
    case NoticeAction::Dismiss: return text(lang, Text::ButtonGotIt);
  }
  return text(lang, Text::ButtonGotIt);
}

// The detail replaces the body only when expanded and non-empty. Buttons are laid out at the
// collapsed height; layout_card later replaces their rectangles, and the loop here replaces their
// English labels.
CardTexts card_texts(const Notice& n, Language lang, bool expanded, storage::BlockAction action) {
  CardTexts t;
  t.heading = heading_text(lang, n.variant);
  t.title = tidy_notice_text(n.title);
  t.has_detail = !n.detail.empty();
  t.expanded = expanded;
  t.body = tidy_notice_text(expanded && t.has_detail ? n.detail : n.body);
  t.buttons = layout_buttons(n.variant, expanded, t.has_detail, kNoticeCollapsedHeight, action, n.can_redact,
                             n.can_override);
  for (NoticeButton& b : t.buttons) b.label = button_label(b.action, n.variant, lang);
  return t;
}

}  // namespace velmir::ui
