/*
 * Host tests of the notice card's pure functions: button layout per variant and block setting, hit
 * testing and DPI scaling, text tidying and height, colours and auto-hide timing, placement on
 * screen, which notice may replace a showing one, keyboard focus, accessible text and the preview
 * samples. Inputs are literals and expectations are worked numbers in logical pixels at 96 DPI, so
 * a changed layout constant shows up as one specific mismatch. Most tests are tables whose
 * failures carry the case's name or inputs.
 */
#include <gtest/gtest.h>

#include "ui/notice_card.h"

namespace velmir::ui {
namespace {

using storage::BlockAction;

// One expected button: its label, its rectangle in logical pixels, the action it reports, and
// whether it is the primary one.
struct Laid {
  std::string label;
  Rect rect;
  NoticeAction action;
  bool primary;
};

// Compares in order. The size is asserted first, so a count mismatch ends this call before
// indexing past the shorter list; every field then reports the case name and button index.
void expect_buttons(const std::vector<NoticeButton>& got, const std::vector<Laid>& want,
                    const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].label, want[i].label) << what << " #" << i;
    EXPECT_EQ(got[i].rect, want[i].rect) << what << " #" << i;
    EXPECT_EQ(got[i].action, want[i].action) << what << " #" << i;
    EXPECT_EQ(got[i].primary, want[i].primary) << what << " #" << i;
  }
}

// The button row's top is the card height minus 62 and its bottom the height minus 22: 214 gives
// 152..192, 300 gives 238..278, 400 gives 338..378. Two buttons split 24..406 with a 10-pixel gap
// (24..210 and 220..406), a single button spans it all, and the first button is the primary one in
// every case.
TEST(NoticeLayout, ButtonsPerVariantAndBlockAction) {
  using A = NoticeAction;
  struct Case {
    std::string what;
    NoticeVariant variant;
    bool expanded, has_detail;
    std::int32_t height;
    BlockAction action;
    // A button also needs the notice to allow it: RedactOnly with nothing redactable falls back to
    // Send anyway, and with neither allowed only Got it is left.
    bool can_redact, can_override;
    std::vector<Laid> want;
  };
  // An expanded Active card keeps "What's recorded" (Expand) as its second button, while an
  // expanded Note swaps More for Less (Collapse). SecondLook and a Note without detail get a lone
  // Got it.
  const Case cases[] = {
      {"block, both", NoticeVariant::NotSent, false, false, 214, BlockAction::Both, true, true,
       {{"Redact", {24, 152, 210, 192}, A::Redact, true},
        {"Send anyway", {220, 152, 406, 192}, A::SendAnyway, false}}},
      {"block, redact only: one full-width button", NoticeVariant::NotSent, false, false, 214,
       BlockAction::RedactOnly, true, true, {{"Redact", {24, 152, 406, 192}, A::Redact, true}}},
      {"block, override only", NoticeVariant::NotSent, false, false, 214, BlockAction::OverrideOnly,
       true, true, {{"Send anyway", {24, 152, 406, 192}, A::SendAnyway, true}}},
      {"unapproved tool alone under a warning: nothing to redact", NoticeVariant::NotSent, false,
       false, 214, BlockAction::RedactOnly, false, true,
       {{"Send anyway", {24, 152, 406, 192}, A::SendAnyway, true}}},
      {"prohibited tool alone: only Got it", NoticeVariant::NotSent, false, false, 214,
       BlockAction::Both, false, false, {{"Got it", {24, 152, 406, 192}, A::Dismiss, true}}},
      {"active, collapsed", NoticeVariant::Active, false, true, 214, BlockAction::Both, true, true,
       {{"Got it", {24, 152, 210, 192}, A::Dismiss, true},
        {"What's recorded", {220, 152, 406, 192}, A::Expand, false}}},
      {"active keeps its two buttons expanded", NoticeVariant::Active, true, true, 400,
       BlockAction::Both, true, true,
       {{"Got it", {24, 338, 210, 378}, A::Dismiss, true},
        {"What's recorded", {220, 338, 406, 378}, A::Expand, false}}},
      {"second look", NoticeVariant::SecondLook, false, false, 214, BlockAction::Both, true, true,
       {{"Got it", {24, 152, 406, 192}, A::Dismiss, true}}},
      {"note without detail", NoticeVariant::Note, false, false, 214, BlockAction::Both, true, true,
       {{"Got it", {24, 152, 406, 192}, A::Dismiss, true}}},
      {"note with detail, collapsed", NoticeVariant::Note, false, true, 214, BlockAction::Both, true,
       true,
       {{"Got it", {24, 152, 210, 192}, A::Dismiss, true},
        {"More", {220, 152, 406, 192}, A::Expand, false}}},
      {"note expanded", NoticeVariant::Note, true, true, 300, BlockAction::Both, true, true,
       {{"Got it", {24, 238, 210, 278}, A::Dismiss, true},
        {"Less", {220, 238, 406, 278}, A::Collapse, false}}},
  };
  for (const Case& c : cases) {
    // The hit-test and keyboard tests below pass five arguments and leave the last two at their
    // defaults; with NotSent and Both, those defaults give both block buttons.
    expect_buttons(layout_buttons(c.variant, c.expanded, c.has_detail, c.height, c.action,
                                  c.can_redact, c.can_override),
                   c.want, c.what);
  }
}

// Points are in device pixels and are compared with the logical rectangles scaled to the DPI.
// Rectangles are half-open, so left and top edges hit while right and bottom edges miss, and the
// 10-pixel gap hits nothing.
TEST(NoticeLayout, HitTestIsHalfOpenAndScalesWithDpi) {
  const auto b = layout_buttons(NoticeVariant::NotSent, false, false, 214, BlockAction::Both);
  struct Case {
    Point p;
    unsigned dpi;
    std::optional<std::size_t> want;
  };
  // Button 0 at 144 DPI spans 36..315, so 220,240 falls inside it.
  const Case cases[] = {
      {{24, 152}, 96, 0},          {{209, 191}, 96, 0},
      {{210, 170}, 96, std::nullopt},  // right edge is outside, and so is the gap
      {{215, 170}, 96, std::nullopt},  {{220, 152}, 96, 1},
      {{405, 191}, 96, 1},         {{406, 191}, 96, std::nullopt},
      {{300, 192}, 96, std::nullopt},  {{300, 151}, 96, std::nullopt},
      // At 144 DPI the card is 1.5 times larger: "Send anyway" spans 330..609 x 228..288.
      {{330, 228}, 144, 1},        {{608, 287}, 144, 1},
      {{609, 287}, 144, std::nullopt}, {{220, 240}, 144, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(button_at(b, c.p, c.dpi), c.want) << c.p.x << "," << c.p.y << " @" << c.dpi;
  }
}

// scale_px multiplies by dpi/96 and rounds halves up: 430 at 120 is 537.5, giving 538; 214 at 168
// is 374.5, giving 375; 3 at 144 is 4.5, giving 5; 1 at 120 is 1.25, giving 1. The nested loop
// checks that unscale_px recovers each logical size at the usual DPIs.
TEST(NoticeLayout, DpiScaling) {
  struct Case {
    std::int32_t px;
    unsigned dpi;
    std::int32_t want;
  };
  const Case cases[] = {
      {430, 96, 430}, {430, 120, 538}, {430, 144, 645}, {430, 192, 860}, {214, 168, 375},
      {-44, 120, -55},  // offsets to the left round like their positive twins
      {1, 120, 1},   {3, 144, 5},    {0, 0, 0},       {20, 0, 20},  // an unknown DPI is 96
  };
  for (const Case& c : cases) EXPECT_EQ(scale_px(c.px, c.dpi), c.want) << c.px << "@" << c.dpi;
  for (unsigned dpi : {96u, 120u, 144u, 168u, 192u}) {
    for (std::int32_t px : {0, 1, 17, 214, 430, 460}) {
      EXPECT_EQ(unscale_px(scale_px(px, dpi), dpi), px) << px << "@" << dpi;
    }
  }
}

// Runs of spaces and tabs become one space, and each line is trimmed at both ends. Newlines are
// kept, so a line of only blanks stays as a paragraph break, and non-ASCII text passes through
// untouched.
TEST(NoticeText, TidyCollapsesRunsAndKeepsLines) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"  a   b\t\tc  ", "a b c"},
      {"assistant,              the names", "assistant, the names"},
      {"one\n\ntwo  three ", "one\n\ntwo three"},
      {"para.\n   \nnext", "para.\n\nnext"},
      {"\n", "\n"},
      {"", ""},
      {"caf\u00e9   \u2014  ok", "caf\u00e9 \u2014 ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(tidy_notice_text(c.in), c.want) << c.in;
}

// With the first flag off the card is 214 high whatever the detail. Expanded with no detail, or
// detail not yet measured, it is 296. Otherwise it is 202 plus the measured height, held to
// 214..460: 5 gives 207, raised to 214; 100 gives 302; 4000 is capped at 460.
TEST(NoticeText, HeightFromTheMeasuredDetail) {
  EXPECT_EQ(notice_height(false, true, 500), 214);
  EXPECT_EQ(notice_height(true, false, 100), 296);
  EXPECT_EQ(notice_height(true, true, std::nullopt), 296);
  EXPECT_EQ(notice_height(true, true, 5), 214);
  EXPECT_EQ(notice_height(true, true, 100), 302);
  EXPECT_EQ(notice_height(true, true, 4000), 460);  // many paragraphs: capped
}

// The other channels truncate the same way: 0x1F is 31, and 31*39/50 is 24.18, giving 24; 0x35 is
// 53, and 53*39/50 is 41.34, giving 41.
TEST(NoticeLook, AccentsAndTimings) {
  EXPECT_EQ(notice_accent(NoticeVariant::Active), (Rgb{0x17, 0x69, 0xE0}));
  EXPECT_EQ(notice_accent(NoticeVariant::NotSent), (Rgb{0x8F, 0x1F, 0x35}));
  EXPECT_EQ(notice_accent(NoticeVariant::SecondLook), (Rgb{0xB8, 0x2D, 0x48}));
  EXPECT_EQ(notice_accent(NoticeVariant::Note), (Rgb{0x0B, 0x7F, 0x70}));
  // 0x8F * 39 / 50 = 111.54 -> 111; integer arithmetic, no rounding up.
  EXPECT_EQ(hovered_accent({0x8F, 0x1F, 0x35}), (Rgb{111, 24, 41}));
  using std::chrono::milliseconds;
  // A NotSent card never hides by itself; with no variant given, the delay is 12 seconds, as for
  // SecondLook.
  EXPECT_EQ(auto_hide_delay(NoticeVariant::Active), milliseconds(6000));
  EXPECT_EQ(auto_hide_delay(NoticeVariant::NotSent), std::nullopt);
  EXPECT_EQ(auto_hide_delay(NoticeVariant::SecondLook), milliseconds(12000));
  EXPECT_EQ(auto_hide_delay(NoticeVariant::Note), milliseconds(15000));
  EXPECT_EQ(auto_hide_delay(std::nullopt), milliseconds(12000));
}

// The card is 430 wide and centred on the foreground window. Its bottom sits 56 above the window's
// bottom, so a 214-high card starts 270 above it: 900-270 is 630, and 600-215 is 385. Without a
// usable foreground it is centred 16 above the work area's bottom: (1920-430)/2 is 745, and
// 1040-16-214 is 810.
TEST(NoticePlacement, AboveTheForegroundOrAtTheBottomCentre) {
  const Rect screen{0, 0, 1920, 1080};
  const Rect work{0, 0, 1920, 1040};
  struct Case {
    std::string what;
    Placement where;
    std::int32_t height;
    Point want;
  };
  // Clamping: centring gives x 1635 and y -20, pulled in to 1490 (1920-430) and 0. With no work
  // area, the card is clamped to the window's left at 1700. At 144 DPI, 215 scales to 323 and 270
  // to 405, giving 600-323=277 and 1000-405=595.
  const Case cases[] = {
      {"centred, 270 above the bottom", {Rect{100, 100, 1100, 900}, work, screen, 96}, 214,
       {385, 630}},
      {"small foreground: bottom centre", {Rect{100, 100, 299, 900}, work, screen, 96}, 214,
       {745, 810}},
      {"no foreground", {std::nullopt, work, screen, 96}, 214, {745, 810}},
      {"clamped to the work area's right and top", {Rect{1700, -200, 2000, 250}, work, screen, 96},
       214, {1490, 0}},
      {"a monitor that cannot be queried: the window itself bounds it",
       {Rect{1700, 300, 2000, 1000}, std::nullopt, screen, 96}, 214, {1700, 730}},
      {"scaled at 144 DPI", {Rect{0, 0, 1200, 1000}, Rect{0, 0, 2880, 1600}, screen, 144}, 214,
       {277, 595}},
  };
  for (const Case& c : cases) EXPECT_EQ(notice_origin(c.where, c.height), c.want) << c.what;
}

// resized_origin keeps the old bottom edge: 844-400 is 444. When that would lift the top above the
// work area, the top clamps to 0 (264-460 is below it). With no old rectangle it places the card
// like notice_origin, bottom at 844, so 844-300 is 544.
TEST(NoticePlacement, ResizingKeepsTheBottomEdge) {
  const Placement where{Rect{100, 100, 1100, 900}, Rect{0, 0, 1920, 1040}, {0, 0, 1920, 1080}, 96};
  EXPECT_EQ(resized_origin(Rect{385, 630, 815, 844}, where, 400), (Point{385, 444}));
  // Taller than the space above: the top stays on screen.
  EXPECT_EQ(resized_origin(Rect{385, 50, 815, 264}, where, 460), (Point{385, 0}));
  // Old rectangle unknown: placed as when shown, with the new height.
  EXPECT_EQ(resized_origin(std::nullopt, where, 300), (Point{385, 544}));
}

// In these cases a showing NotSent card gives way only to another NotSent card or to a SecondLook
// that is not a reading; readings, first-use and notes do not take it. Any notice replaces an
// empty card or a lesser one.
TEST(NoticeCard, ABlockKeepsTheCardAgainstLesserNotices) {
  const Notice block{NoticeVariant::NotSent, "ssn detected in ChatGPT", "Redact it", ""};
  Notice reading{NoticeVariant::SecondLook, "ssn detected in chatgpt.exe", "Remove it", ""};
  reading.reading = true;
  const Notice first_use{NoticeVariant::Active, "Prompts you send", "Not your documents", "x"};
  const Notice coaching{NoticeVariant::Note, "Add the audience", "Your prompts", ""};
  const Notice override_done{NoticeVariant::SecondLook, "Sent with ssn", "This was recorded", ""};
  const Notice other_block{NoticeVariant::NotSent, "grok isn't an approved AI tool", "", ""};

  EXPECT_FALSE(replaces_card(block, reading));
  EXPECT_FALSE(replaces_card(block, first_use));
  EXPECT_FALSE(replaces_card(block, coaching));
  EXPECT_TRUE(replaces_card(block, override_done));
  EXPECT_TRUE(replaces_card(block, other_block));
  // Nothing showing, or a lesser card showing: anything takes it.
  EXPECT_TRUE(replaces_card(std::nullopt, reading));
  EXPECT_TRUE(replaces_card(first_use, reading));
  EXPECT_TRUE(replaces_card(reading, first_use));
}

// Next from no focus goes to the first button and wraps from the last, and Previous from no focus
// goes to the last. Press reports the focused button's action; with no focus it presses nothing,
// and with a stale index it presses nothing and clears focus. With no buttons, focus stays empty.
TEST(NoticeCard, KeyboardMovesAndPresses) {
  const auto b = layout_buttons(NoticeVariant::NotSent, false, false, 214, BlockAction::Both);
  auto r = card_key(CardKey::Next, std::nullopt, b);
  EXPECT_EQ(r.focus, 0u);
  r = card_key(CardKey::Next, 1, b);
  EXPECT_EQ(r.focus, 0u);  // wraps
  r = card_key(CardKey::Previous, std::nullopt, b);
  EXPECT_EQ(r.focus, 1u);
  r = card_key(CardKey::Press, 1, b);
  EXPECT_EQ(r.press, NoticeAction::SendAnyway);
  r = card_key(CardKey::Press, std::nullopt, b);
  EXPECT_EQ(r.press, std::nullopt);  // nothing focused yet: Enter does nothing
  r = card_key(CardKey::Press, 5, b);  // a focus left over from a card with more buttons
  EXPECT_EQ(r.press, std::nullopt);
  EXPECT_EQ(r.focus, std::nullopt);
  EXPECT_TRUE(card_key(CardKey::Leave, 0, b).leave);
  EXPECT_EQ(card_key(CardKey::Next, std::nullopt, {}).focus, std::nullopt);
}

// The name is the variant's label; the description is the tidied title and body joined by a
// newline.
TEST(NoticeCard, AccessibleNameAndDescription) {
  const Notice n{NoticeVariant::NotSent, "ssn detected   in ChatGPT",
                 "Redact it, or press Enter again to send anyway", ""};
  EXPECT_EQ(notice_accessible_name(n), "Not sent");
  EXPECT_EQ(notice_accessible_description(n),
            "ssn detected in ChatGPT\nRedact it, or press Enter again to send anyway");
}

}  // namespace
}  // namespace velmir::ui

#include "ui/notice_preview.h"

namespace velmir::ui {
namespace {

// The size is asserted before indexing. card_samples.h reads index 3 as its Note sample. A face
// line ends in a newline and adds the fallback remark only when the first-choice font is missing.
TEST(NoticePreview, SamplesAndFaceLine) {
  const auto& s = notice_preview_samples();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].variant, NoticeVariant::Active);
  EXPECT_EQ(s[1].variant, NoticeVariant::NotSent);
  EXPECT_EQ(s[3].variant, NoticeVariant::Note);
  EXPECT_TRUE(s[1].detail.empty());
  // On screen the wrapped source reads as two paragraphs.
  EXPECT_EQ(tidy_notice_text(s[0].detail),
            "Velmir records what you type, paste or drop into an AI assistant, the names of files "
            "you attach, and what the policy decided. It does not read your documents, your email "
            "or your browsing. Secrets it detects are removed before anything is stored.\n\nIn a "
            "terminal it records what you type in the session while an AI tool is running there, "
            "and a terminal is watched only when every session in its window is an AI session.");
  EXPECT_EQ(notice_preview_face_line("Segoe UI Variable Text", true), "face: Segoe UI Variable Text\n");
  EXPECT_EQ(notice_preview_face_line("Tahoma", false),
            "face: Tahoma   \u2190 first choice missing; this is a fallback, and the design was not "
            "drawn for it\n");
}

}  // namespace
}  // namespace velmir::ui
