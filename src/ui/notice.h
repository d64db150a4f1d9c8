// The notice card's content as the rest of the agent speaks of it: its variants and the
// choices a block notice hands back. The window itself is Win32-only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/switches.h"

namespace velmir::ui {

enum class NoticeVariant {
  Active = 0,      // "Velmir is active"
  NotSent = 1,     // "Not sent": holds a prompt back until the user chooses
  SecondLook = 2,  // "Worth a second look"
  Note = 3,        // "A note on this one"
};

// "Active", "NotSent", "SecondLook", "Note".
std::string_view notice_variant_name(NoticeVariant v);
// The heading the card shows for the variant.
std::string_view notice_heading(NoticeVariant v);

// How long the card stays up by itself; none for a block, which waits for a choice.
std::optional<std::chrono::milliseconds> notice_auto_hide(NoticeVariant v);

// The codes a block notice's buttons pass to the choice handler.
inline constexpr int kChoiceSendAnyway = 0;
inline constexpr int kChoiceRedact = 1;

struct Notice {
  NoticeVariant variant = NoticeVariant::SecondLook;
  std::string title;
  std::string body;
  std::string detail;  // shown under "What's recorded" / "More"; may be empty
  // What a "Not sent" card can offer: a block for an unapproved tool alone has no finding
  // to redact, and a send the tenant prohibits cannot be sent anyway.
  bool can_redact = true;
  bool can_override = true;
  // A finding announced while typing or read from the composer, not a send judged: it
  // never takes the place of a block card that is still waiting for an answer.
  bool reading = false;
  bool operator==(const Notice&) const = default;
};

}  // namespace velmir::ui
