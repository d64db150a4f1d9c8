// The notice card as data: its buttons and where they sit, which one the pointer or the
// keyboard is on, its height, where it is placed, its colours and timings, and which
// notice may take the card. The Win32 window draws and positions exactly this.
// Every length is in 96-DPI pixels; the window scales them to its monitor.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/switches.h"
#include "ui/geometry.h"
#include "ui/notice.h"

namespace velmir::ui {

inline constexpr std::int32_t kNoticeWidth = 430;
inline constexpr std::int32_t kNoticeCollapsedHeight = 214;
inline constexpr std::int32_t kNoticeExpandedHeight = 296;  // expanded, nothing measured
inline constexpr std::int32_t kNoticeMaxHeight = 460;
// Text column: from x = 24 to 406.
inline constexpr std::int32_t kNoticeTextLeft = 24;
inline constexpr std::int32_t kNoticeTextRight = 406;

enum class NoticeAction {
  SendAnyway = 0,  // "Send anyway"
  Redact = 1,      // "Redact"
  Expand = 2,      // "What's recorded", "More"
  Collapse = 3,    // "Less"
  Dismiss = 4,     // "Got it"
};

struct NoticeButton {
  Rect rect;  // client pixels at 96 DPI
  std::string label;
  NoticeAction action = NoticeAction::Dismiss;
  bool primary = false;
  bool operator==(const NoticeButton&) const = default;
};

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kNoticeBackground{0xFF, 0xFF, 0xFF};
inline constexpr Rgb kNoticeBorder{0xE6, 0xED, 0xF5};  // also a hovered secondary button
inline constexpr Rgb kNoticeBrandText{0x7C, 0x8D, 0xAF};
inline constexpr Rgb kNoticeTitleText{0x17, 0x21, 0x2B};  // also a hovered secondary label
inline constexpr Rgb kNoticeBodyText{0x44, 0x56, 0x7E};   // also a secondary label

Rgb notice_accent(NoticeVariant v);
// A hovered primary button: each channel times 39/50, in integers.
Rgb hovered_accent(Rgb accent);

// How long a shown card stays: none for a block (it waits for the user), 12 s when no
// content was ever set.
std::optional<std::chrono::milliseconds> auto_hide_delay(std::optional<NoticeVariant> v);
inline constexpr std::chrono::milliseconds kCollapseHideDelay{6000};

// The card's buttons for a variant, laid out for `height`. A block card follows the block
// action, narrowed by what the block can offer (Notice::can_redact, can_override): with
// nothing to redact it offers "Send anyway", or only "Got it" when that is refused too.
std::vector<NoticeButton> layout_buttons(NoticeVariant variant, bool expanded, bool has_detail,
                                         std::int32_t height, storage::BlockAction action,
                                         bool can_redact = true, bool can_override = true);

// The button under a client point in the monitor's pixels, if any.
// The labels of a block card's buttons in their order on the card: layout_buttons for the
// notice under the block action.
std::vector<std::string> block_notice_buttons(const Notice& notice, storage::BlockAction action);

std::optional<std::size_t> button_at(const std::vector<NoticeButton>& buttons, Point client,
                                     unsigned dpi);

// Each line trimmed and its inner runs of white space made one blank; line breaks, and so
// empty lines between paragraphs, stay.
std::string tidy_notice_text(std::string_view text);

// The card's height: 214 collapsed; 296 expanded without a detail text or without a
// measurement; otherwise the detail's measured height (wrapped in 382 pixels) + 202, kept
// within 214..460.
std::int32_t notice_height(bool expanded, bool has_detail, std::optional<std::int32_t> measured);

// Where a shown card goes (its top-left corner, screen pixels of the monitor's scale).
struct Placement {
  std::optional<Rect> foreground;  // the foreground window, unless it is the card itself
  std::optional<Rect> work_area;   // the work area of the monitor nearest to it
  Rect primary_screen;             // 0, 0, width, height
  unsigned dpi = kBaseDpi;
};
Point notice_origin(const Placement& where, std::int32_t height);
// After expanding or collapsing: the bottom edge stays where it was. Without the old
// rectangle the card is placed as when shown, `height` tall.
Point resized_origin(const std::optional<Rect>& old_rect, const Placement& where,
                     std::int32_t height);

// Whether a notice may take the card. A block card still showing keeps its place against a
// first-use note, a coaching note or a reading; another block, or the answer to this one,
// takes it.
bool replaces_card(const std::optional<Notice>& showing, const Notice& incoming);

// Keyboard use of a card the user clicked into: Tab/Right and Shift+Tab/Left move between
// the buttons (wrapping), Enter or Space presses the focused one, Escape leaves the card.
enum class CardKey { Next, Previous, Press, Leave, Other };
struct CardKeyResult {
  std::optional<std::size_t> focus;
  std::optional<NoticeAction> press;
  bool leave = false;
};
CardKeyResult card_key(CardKey key, std::optional<std::size_t> focus,
                       const std::vector<NoticeButton>& buttons);

// What a screen reader announces: the heading as the name, title and body as the description.
std::string notice_accessible_name(const Notice& n);
std::string notice_accessible_description(const Notice& n);

}  // namespace velmir::ui
