// Every text an employee reads in the agent's windows, in one table per language. English
// is the source and the fallback for anything a language lacks. "{0}", "{1}" stand where a
// value goes; a translation may put them in another order.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "ui/language.h"
#include "ui/notice.h"

namespace velmir::ui {

enum class Text {
  // The card.
  HeadingActive,
  HeadingNotSent,
  HeadingSecondLook,
  HeadingNote,
  ButtonGotIt,
  ButtonWhatsRecorded,
  ButtonRedact,
  ButtonSendAnyway,
  ButtonMore,
  ButtonLess,
  KeyboardHint,  // read by screen readers with a card that has buttons
  ActionPress,   // what a button's default action is called
  // What the judgement puts on the card (matched against the English it builds).
  DetectedIn,
  SentWith,
  SentToUnapproved,
  NotApproved,
  RecordedAsOverride,
  PressEnterAgain,
  OrganizationBlocks,
  WarnWithMessage,
  PastedWithoutCheck,
  PasteTooLarge,
  PasteAgain,
  RedactOrEnter,
  RemoveBeforeSending,
  OnlyFileNames,
  // The first-use notice.
  DisclosureTitle,
  DisclosureBody,
  DisclosureDetail,
  // The preview's samples.
  PreviewNotSentBody,
  PreviewNoteTitle,
  PreviewNoteBody,
  PreviewNoteDetail,
  // Detector categories as the card names them, and how a list of them is joined.
  CategorySsn,
  CategoryCreditCard,
  CategoryApiKey,
  CategoryUnapprovedApp,
  CategoryAttachment,
  ListSeparator,
  // The presence badge.
  BadgeActive,
  // The tray.
  TooltipSignedIn,
  TooltipSignedOut,
  NudgeTitle,
  NudgeText,
  SignedOutTitle,
  SignedOutText,
  SignOutFailedTitle,
  SignOutFailedText,
  SignedInTitle,
  SignedInText,
  TimedOutTitle,
  TryAgainText,
  SignInFailedTitle,
  RunningTitle,
  MenuSignedInAs,
  MenuNotSignedIn,
  MenuOpenUsage,
  MenuSwitchAccount,
  MenuSignOut,
  MenuSignIn,
  MenuOpenVelmir,
  // Message boxes of installing and removing (matched against the English they are built in).
  InstallFailed,
  InstalledNotStarted,
  Removed,
  RemovedPartly,
  Count_,
};

// The text in `lang`, English where the language has none.
std::string text(Language lang, Text key);
// The text with "{0}", "{1}"... replaced by `args` in that order.
std::string format_text(Language lang, Text key, std::initializer_list<std::string_view> args);
// The English text with its values (when `english` has that shape), else none.
std::optional<std::vector<std::string>> match_text(Text key, std::string_view english);

// The pseudo-language's form of an English text: accented, bracketed, about 40% longer
// with wide characters; placeholders stay.
std::string pseudo_text(std::string_view english);

// The heading of a card variant.
std::string heading_text(Language lang, NoticeVariant v);

// A detector category ("credit_card", or as shown: "credit card") as the card names it;
// an unknown one as shown in English.
std::string category_text(Language lang, std::string_view category);

// A notice the judgement built in English, as the card shows it in `lang`: every text the
// table knows is translated (category names inside titles too); a text it does not know,
// such as the organisation's own message, stays as written.
Notice localize_notice(const Notice& english, Language lang);
// One of those texts.
std::string localize_notice_text(std::string_view english, Language lang);

// A message box's text built in English, in `lang` when the table knows it (the error text
// inside it stays as the system gave it).
std::string localize_message(std::string_view english, Language lang);

}  // namespace velmir::ui
