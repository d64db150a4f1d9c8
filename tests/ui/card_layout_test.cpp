#include <gtest/gtest.h>

#include "card_samples.h"
#include "model_text.h"
#include "ui/card_layout.h"
#include "ui/strings.h"

namespace velmir::ui {
namespace {

using test::CardSample;
using test::ModelText;

// Everything the card draws for one sample is inside the card, nothing overlaps, and each
// text has the room it measures: nothing is cut.
void expect_unclipped(const CardTexts& t, const CardLayout& l, const ModelText& m, std::int32_t limit,
                      const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_LE(l.height, limit);
  EXPECT_FALSE(l.body_cut) << "the body was cut at " << l.height;
  const struct {
    const char* name;
    const std::string& text;
    CardFont font;
    Rect rect;
  } boxes[] = {{"heading", t.heading, CardFont::Heading, l.heading},
               {"title", t.title, CardFont::Title, l.title},
               {"body", t.body, CardFont::Text, l.body}};
  for (const auto& b : boxes) {
    if (b.text.empty()) continue;
    const TextSize size = m(b.text, b.font, kNoticeTextWidth);
    EXPECT_LE(size.width, b.rect.width()) << b.name << " runs off the side: " << b.text;
    EXPECT_LE(size.height, b.rect.height()) << b.name << " is cut: " << b.text;
    EXPECT_GE(b.rect.left, kNoticeTextLeft) << b.name;
    EXPECT_LE(b.rect.right, kNoticeTextRight) << b.name;
  }
  EXPECT_LE(l.heading.bottom, l.title.top);
  EXPECT_LE(l.title.bottom, l.body.top);
  ASSERT_FALSE(l.buttons.empty());
  for (std::size_t i = 0; i < l.buttons.size(); ++i) {
    const NoticeButton& b = l.buttons[i];
    EXPECT_LE(l.body.bottom, b.rect.top) << "body over button " << b.label;
    EXPECT_GE(b.rect.left, kNoticeTextLeft);
    EXPECT_LE(b.rect.right, kNoticeTextRight);
    EXPECT_LE(b.rect.bottom, l.height - 22) << b.label;
    EXPECT_LE(m(b.label, CardFont::Text, 0).width + 2 * kButtonPadding, b.rect.width()) << "label cut: " << b.label;
    for (std::size_t k = i + 1; k < l.buttons.size(); ++k) {
      EXPECT_FALSE(b.rect.overlaps(l.buttons[k].rect)) << b.label << " / " << l.buttons[k].label;
    }
  }
}

// Each card variant in the pseudo-language (and every shipped one) at 100, 150 and 200%,
// each scale on the screen it usually goes with, and a small laptop screen at 100%.
TEST(CardLayout, NothingClippedInAnyLanguageOrScale) {
  struct Screen {
    unsigned dpi;
    std::int32_t work_height;  // device pixels
  };
  const Screen screens[] = {{96, 1040}, {96, 728}, {144, 1400}, {192, 2120}};
  std::vector<Language> languages(std::begin(kShippedLanguages), std::end(kShippedLanguages));
  languages.push_back(Language::Pseudo);
  for (const Screen& s : screens) {
    const ModelText measure(s.dpi);
    const std::int32_t limit = card_height_limit(unscale_px(s.work_height, s.dpi));
    for (Language lang : languages) {
      for (const CardSample& c : test::card_samples()) {
        const Notice shown = localize_notice(c.notice, lang);
        const CardTexts t = card_texts(shown, lang, c.expanded, c.action);
        const CardLayout l = layout_card(t, measure, limit);
        expect_unclipped(t, l, measure, limit,
                         c.what + " / " + std::string(language_tag(lang)) + " @" + std::to_string(s.dpi));
      }
    }
  }
}

// A card whose texts fit one line each keeps the classic geometry: 214 tall, its buttons
// where layout_buttons puts them, side by side.
TEST(CardLayout, TextsOfOneLineKeepTheClassicGeometry) {
  const auto one_line = [](std::string_view, CardFont font, std::int32_t) {
    return TextSize{100, card_font_size(font)};
  };
  for (const CardSample& c : test::card_samples()) {
    if (c.expanded) continue;
    const CardLayout l = layout_card(card_texts(c.notice, Language::English, false, c.action), one_line, 460);
    EXPECT_EQ(l.height, 214) << c.what;
    EXPECT_FALSE(l.stacked) << c.what;
    EXPECT_EQ(l.heading, (Rect{24, 48, 406, 76})) << c.what;
    EXPECT_EQ(l.title, (Rect{24, 82, 406, 99})) << c.what;
    EXPECT_EQ(l.body, (Rect{24, 107, 406, 146})) << c.what;  // the classic 90 + title height to H - 68
    EXPECT_EQ(l.buttons, layout_buttons(c.notice.variant, false, !c.notice.detail.empty(), 214, c.action,
                                        c.notice.can_redact, c.notice.can_override))
        << c.what;
  }
}

// A fixture the model measures exactly: every character 10 pixels, lines as tall as the
// font, so that each rule shows in round numbers.
TextSize fixed_measure(std::string_view s, CardFont font, std::int32_t wrap) {
  const auto chars = static_cast<std::int32_t>(s.size());
  const std::int32_t line = card_font_size(font);
  if (wrap == 0 || chars * 10 <= wrap) return {chars * 10, line};
  const std::int32_t per_line = wrap / 10;
  return {per_line * 10, ((chars + per_line - 1) / per_line) * line};
}

TEST(CardLayout, GrowsForWrappedHeadingTitleAndStackedButtons) {
  CardTexts t;
  t.heading = std::string(50, 'h');  // two lines of 22 -> 44, 16 more than the heading's 28
  t.title = std::string(80, 't');    // three lines of 17
  t.body = std::string(30, 'b');     // one line of 15
  t.buttons = {{{}, std::string(20, 'r'), NoticeAction::Redact, true},
               {{}, "Send", NoticeAction::SendAnyway, false}};
  const CardLayout l = layout_card(t, fixed_measure, 460);
  EXPECT_EQ(l.heading, (Rect{24, 48, 406, 92}));
  EXPECT_EQ(l.title, (Rect{24, 98, 406, 149}));
  EXPECT_EQ(l.body.top, 157);
  // 200 pixels of label + padding do not fit a 186-pixel half: one button per row.
  ASSERT_TRUE(l.stacked);
  EXPECT_EQ(l.height, 157 + 15 + 68 + 50);
  EXPECT_EQ(l.buttons[0].rect, (Rect{24, l.height - 112, 406, l.height - 72}));
  EXPECT_EQ(l.buttons[1].rect, (Rect{24, l.height - 62, 406, l.height - 22}));
  EXPECT_EQ(l.body.bottom, l.buttons[0].rect.top - 6);

  // At the limit the body is what gives way, and says so.
  t.body = std::string(2000, 'b');
  const CardLayout capped = layout_card(t, fixed_measure, 460);
  EXPECT_EQ(capped.height, 460);
  EXPECT_TRUE(capped.body_cut);
  EXPECT_LE(capped.body.bottom, capped.buttons[0].rect.top);
}

TEST(CardLayout, HeightLimitFollowsTheScreenButNeverBelowTheClassic460) {
  EXPECT_EQ(card_height_limit(std::nullopt), 460);
  EXPECT_EQ(card_height_limit(500), 460);  // a small screen keeps the classic limit
  EXPECT_EQ(card_height_limit(1040), 928);
}

}  // namespace
}  // namespace velmir::ui
