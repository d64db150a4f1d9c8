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

}  // namespace velmir::ui
