/*
 * Computes the notice card as data: colours, auto-hide delays, button sets and their rectangles,
 * hit testing, keyboard focus, text tidying, height, screen placement, and whether an incoming
 * notice may take the card. Buttons are laid out in 96-DPI client pixels; button_at and the
 * placement functions scale to the monitor's DPI where they use them. notice_origin places a card
 * when it is shown, and resized_origin keeps its bottom edge when its height changes.
 */
#include "ui/notice_card.h"

#include <algorithm>

namespace velmir::ui {

// A value outside the enum gets the Note teal.
Rgb notice_accent(NoticeVariant v) {
  switch (v) {
    case NoticeVariant::Active: return {0x17, 0x69, 0xE0};
    case NoticeVariant::NotSent: return {0x8F, 0x1F, 0x35};
    case NoticeVariant::SecondLook: return {0xB8, 0x2D, 0x48};
    case NoticeVariant::Note: return {0x0B, 0x7F, 0x70};
  }
  return {0x0B, 0x7F, 0x70};
}

// c is promoted to int, so 255 * 39 cannot overflow; the division truncates, and 0xE0 (224)
// becomes 8736 / 50 = 174.
Rgb hovered_accent(Rgb a) {
  auto dark = [](std::uint8_t c) { return static_cast<std::uint8_t>(c * 39 / 50); };
  return {dark(a.r), dark(a.g), dark(a.b)};
}

std::optional<std::chrono::milliseconds> auto_hide_delay(std::optional<NoticeVariant> v) {
  using std::chrono::milliseconds;
  // No variant, meaning no content was ever set, gives 12 s.
  if (!v) return milliseconds(12000);
  switch (*v) {
    case NoticeVariant::Active: return milliseconds(6000);
    case NoticeVariant::NotSent: return std::nullopt;
    case NoticeVariant::SecondLook: return milliseconds(12000);
    case NoticeVariant::Note: return milliseconds(15000);
  }
  return milliseconds(12000);
}

// The labels added here are English; card_texts swaps in the localised ones.
std::vector<NoticeButton> layout_buttons(NoticeVariant variant, bool expanded, bool has_detail,
                                         std::int32_t height, storage::BlockAction action,
                                         bool can_redact, bool can_override) {
  std::vector<NoticeButton> b;
  auto add = [&b](std::string label, NoticeAction a, bool primary) {
    b.push_back({{}, std::move(label), a, primary});
  };
  switch (variant) {
    case NoticeVariant::Active:
      add("Got it", NoticeAction::Dismiss, true);
      add("What's recorded", NoticeAction::Expand, false);
      break;
    case NoticeVariant::NotSent:
      // With nothing to redact, the block action is ignored.
      if (!can_redact) {
        // Redact would change nothing; the block action cannot make it useful.
        if (can_override) add("Send anyway", NoticeAction::SendAnyway, true);
        else add("Got it", NoticeAction::Dismiss, true);
        break;
      }
      switch (action) {
        case storage::BlockAction::OverrideOnly:
          add("Send anyway", NoticeAction::SendAnyway, true);
          break;
        case storage::BlockAction::RedactOnly:
          add("Redact", NoticeAction::Redact, true);
          break;
        case storage::BlockAction::Both:
          // With both actions allowed, Redact is the primary button and "Send anyway" is the
          // secondary one.
          add("Redact", NoticeAction::Redact, true);
          add("Send anyway", NoticeAction::SendAnyway, false);
          break;
      }
      break;
    case NoticeVariant::SecondLook:
      add("Got it", NoticeAction::Dismiss, true);
      break;
    case NoticeVariant::Note:
      add("Got it", NoticeAction::Dismiss, true);
      if (has_detail) {
        if (expanded) add("Less", NoticeAction::Collapse, false);
        else add("More", NoticeAction::Expand, false);
      }
      break;
  }
  // This is the same share as layout_card uses. At the collapsed 214, buttons run from y 152 to
  // 192; two buttons span 24..210 and 220..406.
  const std::int32_t n = b.empty() ? 1 : static_cast<std::int32_t>(b.size());
  const std::int32_t width = (392 - 10 * n) / n;
  std::int32_t x = kNoticeTextLeft;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const bool last = i + 1 == b.size();
    b[i].rect = {x, height - 62, last ? kNoticeTextRight : x + width, height - 22};
    x += width + 10;
  }
  return b;
}

std::vector<std::string> block_notice_buttons(const Notice& notice, storage::BlockAction action) {
  std::vector<std::string> labels;
  // The buttons are laid out at the collapsed height, but only their labels are kept, in order.
  for (const NoticeButton& b : layout_buttons(NoticeVariant::NotSent, false, false, kNoticeCollapsedHeight, action,
                                              notice.can_redact, notice.can_override)) {
    labels.push_back(b.label);
  }
  return labels;
}

std::optional<std::size_t> button_at(const std::vector<NoticeButton>& buttons, Point client,
                                     unsigned dpi) {
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    // Rectangles are scaled to the monitor's DPI before the test, and the first match wins. Right
    // and bottom edges are exclusive.
    if (scale_rect(buttons[i].rect, dpi).contains(client)) return i;
  }
  return std::nullopt;
}

namespace {

// '\n' is left out so that line breaks survive as separators.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Leading blanks are dropped because pending_blank is set only after a visible character. Trailing
// blanks are dropped because no character follows to emit them. "  a \t b \n\n c " becomes "a
// b\n\nc", and a CRLF becomes LF.
std::string tidy_notice_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    bool pending_blank = false;
    bool any = false;
    for (char c : line) {
      if (is_space(c)) {
        pending_blank = any;
        continue;
      }
      if (pending_blank) out += ' ';
      pending_blank = false;
      out += c;
      any = true;
    }
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

// A measured 150 gives 352; 300 would give 502 and is clamped to 460.
std::int32_t notice_height(bool expanded, bool has_detail, std::optional<std::int32_t> measured) {
  if (!expanded) return kNoticeCollapsedHeight;
  if (!has_detail || !measured) return kNoticeExpandedHeight;
  return std::clamp(*measured + 202, kNoticeCollapsedHeight, kNoticeMaxHeight);
}

namespace {

Point clamp_into(Point p, const Rect& area, std::int32_t w, std::int32_t h) {
  // A card larger than the area keeps its top-left corner at the area's left or top.
  return {clamp_low_first(p.x, area.left, area.right - w),
          clamp_low_first(p.y, area.top, area.bottom - h)};
}

// Placement above the foreground window, when it is large enough to stand in front of.
std::optional<Point> over_foreground(const Placement& where, std::int32_t height,
                                     std::int32_t gap_below) {
  if (!where.foreground) return std::nullopt;
  const Rect& fg = *where.foreground;
  // A foreground window under 200 scaled pixels on either side gets no card in front of it.
  // Otherwise the card is centred on the window, gap_below above its bottom edge, and clamped into
  // the work area, or into the window itself when no work area was read.
  const std::int32_t min_side = scale_px(200, where.dpi);
  if (fg.width() < min_side || fg.height() < min_side) return std::nullopt;
  const std::int32_t w = scale_px(kNoticeWidth, where.dpi);
  const std::int32_t h = scale_px(height, where.dpi);
  const Point p{fg.left + (fg.width() - w) / 2, fg.bottom - h - scale_px(gap_below, where.dpi)};
  return clamp_into(p, where.work_area.value_or(fg), w, h);
}

}  // namespace

Point notice_origin(const Placement& where, std::int32_t height) {
  // 270 above the bottom edge for the 214-pixel card: 56 pixels of gap below it.
  const std::int32_t gap = 270 - kNoticeCollapsedHeight;
  // The gap is 56 for any height. The fallback is not clamped: at 96 DPI on 1920 x 1080 with
  // height 214, the origin is (745, 810).
  if (auto p = over_foreground(where, height, gap)) return *p;
  const std::int32_t w = scale_px(kNoticeWidth, where.dpi);
  const std::int32_t h = scale_px(height, where.dpi);
  return {(where.primary_screen.width() - w) / 2, where.primary_screen.height() - h - scale_px(gap, where.dpi)};
}

Point resized_origin(const std::optional<Rect>& old_rect, const Placement& where,
                     std::int32_t height) {
  if (!old_rect) return notice_origin(where, height);
  const std::int32_t w = scale_px(kNoticeWidth, where.dpi);
  const std::int32_t h = scale_px(height, where.dpi);
  // Left and bottom edges stay put: growing from 214 to 296 with the bottom at 1000 moves the top
  // from 786 to 704.
  const Point p{old_rect->left, old_rect->bottom - h};
  return where.work_area ? clamp_into(p, *where.work_area, w, h) : p;
}

bool replaces_card(const std::optional<Notice>& showing, const Notice& incoming) {
  // A card that is not a block yields to anything. Against a block, another block takes its place;
  // Active and Note never do; a SecondLook does only when it is not a reading.
  if (!showing || showing->variant != NoticeVariant::NotSent) return true;
  if (incoming.variant == NoticeVariant::NotSent) return true;
  if (incoming.variant == NoticeVariant::Active || incoming.variant == NoticeVariant::Note) {
    return false;
  }
  return !incoming.reading;
}

CardKeyResult card_key(CardKey key, std::optional<std::size_t> focus,
                       const std::vector<NoticeButton>& buttons) {
  CardKeyResult r{focus, std::nullopt, false};
  const std::size_t n = buttons.size();
  // A focus past the end is dropped first, so after the buttons shrink Press does nothing. With
  // three buttons, Next from 2 wraps to 0, and Previous without a focus goes to the last button.
  if (focus && *focus >= n) r.focus = focus = std::nullopt;
  switch (key) {
    case CardKey::Next:
      if (n > 0) r.focus = focus ? (*focus + 1) % n : 0;
      break;
    case CardKey::Previous:
      if (n > 0) r.focus = focus ? (*focus + n - 1) % n : n - 1;
      break;
    case CardKey::Press:
      if (focus) r.press = buttons[*focus].action;
      break;
    case CardKey::Leave:
      r.leave = true;
      break;
    case CardKey::Other:
      break;
  }
  return r;
}

std::string notice_accessible_name(const Notice& n) { return std::string(notice_heading(n.variant)); }

// The detail is not included; title and body are joined by a newline only when both are non-empty.
std::string notice_accessible_description(const Notice& n) {
  std::string d = tidy_notice_text(n.title);
  const std::string body = tidy_notice_text(n.body);
  if (!body.empty()) d += d.empty() ? body : "\n" + body;
  return d;
}

}  // namespace velmir::ui
