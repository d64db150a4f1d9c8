// Where every piece of the notice card goes once its texts are measured: the heading and
// title wrap instead of being cut, the body moves down under them, the buttons stack when
// a label does not fit beside the other, and the card grows in height for all of it. The
// window measures with the fonts it draws with; tests measure with a model of them.
// Lengths are 96-DPI pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/geometry.h"
#include "ui/language.h"
#include "ui/notice.h"
#include "ui/notice_card.h"

namespace velmir::ui {

// The card's fonts: brand name and body 15 px, heading 22 px bold, title 17 px.
enum class CardFont { Text, Heading, Title };
std::int32_t card_font_size(CardFont f);
bool card_font_bold(CardFont f);

inline constexpr std::int32_t kNoticeTextWidth = kNoticeTextRight - kNoticeTextLeft;  // 382
// Room a label keeps on each side inside its button.
inline constexpr std::int32_t kButtonPadding = 10;

struct TextSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};
// The size of a text drawn with `font`: word-wrapped within `wrap_width`, or on one line
// when it is 0.
using MeasureText = std::function<TextSize(std::string_view text, CardFont font, std::int32_t wrap_width)>;

// The texts as the card shows them (already in the reader's language and tidied).
struct CardTexts {
  std::string heading;
  std::string title;
  std::string body;  // the body, or the detail when expanded
  std::vector<NoticeButton> buttons;  // labels and actions; their places are laid out here
  bool expanded = false;
  bool has_detail = false;
};

struct CardLayout {
  std::int32_t height = kNoticeCollapsedHeight;
  Rect heading;
  Rect title;
  Rect body;
  std::vector<NoticeButton> buttons;
  bool stacked = false;   // one button per row
  bool body_cut = false;  // the height limit left the body short: drawn with an ellipsis
};

// The tallest the card may grow: the card's classic 460 pixels, or more on a screen with room for
// it (the work area less a gap above and below), so that a translation is not cut where
// the English would fit.
std::int32_t card_height_limit(std::optional<std::int32_t> work_area_height);

CardLayout layout_card(const CardTexts& texts, const MeasureText& measure, std::int32_t limit);

// A button's label in `lang` ("What's recorded" for the first-use notice's Expand, "More"
// for a note's).
std::string button_label(NoticeAction action, NoticeVariant variant, Language lang);

// The card's texts for a notice (already localised) in `lang`, buttons included.
CardTexts card_texts(const Notice& shown, Language lang, bool expanded, storage::BlockAction action);

}  // namespace velmir::ui
