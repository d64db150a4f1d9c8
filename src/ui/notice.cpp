/*
 * Gives each NoticeVariant its name, its English heading and how long it stays up on its own. Each
 * switch covers every variant and falls back to the Note values for anything else.
 */
#include "ui/notice.h"

namespace velmir::ui {

std::string_view notice_variant_name(NoticeVariant v) {
  switch (v) {
    case NoticeVariant::Active: return "Active";
    case NoticeVariant::NotSent: return "NotSent";
    case NoticeVariant::SecondLook: return "SecondLook";
    case NoticeVariant::Note: return "Note";
  }
  return "Note";
}

std::string_view notice_heading(NoticeVariant v) {
  switch (v) {
    case NoticeVariant::Active: return "Velmir is active";
    case NoticeVariant::NotSent: return "Not sent";
    case NoticeVariant::SecondLook: return "Worth a second look";
    case NoticeVariant::Note: return "A note on this one";
  }
  return "A note on this one";
}

// The times match auto_hide_delay in notice_card.cpp: 6, 12 and 15 seconds, and none for NotSent.
std::optional<std::chrono::milliseconds> notice_auto_hide(NoticeVariant v) {
  using std::chrono::milliseconds;
  switch (v) {
    case NoticeVariant::Active: return milliseconds(6000);
    case NoticeVariant::SecondLook: return milliseconds(12000);
    case NoticeVariant::Note: return milliseconds(15000);
    case NoticeVariant::NotSent: break;  // stays until the user chooses
  }
  return std::nullopt;
}

}  // namespace velmir::ui
