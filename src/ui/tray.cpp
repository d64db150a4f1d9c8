/*
 * Turns the sign-in state and the reader's language into the tray's tooltip, balloons and menu,
 * and decides what a click does, so the Win32 side only carries these out. Every visible text
 * comes from the strings table through text or format_text, and the running balloon reuses the
 * tooltip. console_page only returns addresses that pass is_web_url. fit_field prepares text for
 * fixed UTF-16 fields, and nudge_on_tick keeps one flag across ticks for each signed-out period.
 */
#include "ui/tray.h"

#include "text/unicode.h"
#include "ui/strings.h"

namespace velmir::ui {

std::string tray_tooltip(const SignedIn& who, Language lang) {
  if (who) return format_text(lang, Text::TooltipSignedIn, {*who});
  return text(lang, Text::TooltipSignedOut);
}

Balloon nudge_balloon(Language lang) { return {text(lang, Text::NudgeTitle), text(lang, Text::NudgeText)}; }

Balloon signed_out_balloon(Language lang) {
  return {text(lang, Text::SignedOutTitle), text(lang, Text::SignedOutText)};
}

Balloon sign_out_failed_balloon(const std::string& why, Language lang) {
  return {text(lang, Text::SignOutFailedTitle), format_text(lang, Text::SignOutFailedText, {why})};
}

// Any result other than 1 or 2, zero included, gives the failure balloon; both unsuccessful cases
// share TryAgainText.
Balloon sign_in_finished_balloon(unsigned long long result, const std::string& email, Language lang) {
  if (result == 1) return {text(lang, Text::SignedInTitle), format_text(lang, Text::SignedInText, {email})};
  if (result == 2) return {text(lang, Text::TimedOutTitle), text(lang, Text::TryAgainText)};
  return {text(lang, Text::SignInFailedTitle), text(lang, Text::TryAgainText)};
}

Balloon running_balloon(const SignedIn& who, Language lang) {
  return {text(lang, Text::RunningTitle), tray_tooltip(who, lang)};
}

// The first item is a greyed label with command 0 and the second an empty separator; only the
// items after them carry commands.
std::vector<TrayMenuItem> tray_menu(const SignedIn& who, Language lang) {
  if (who) {
    return {{format_text(lang, Text::MenuSignedInAs, {*who}), 0},
            {"", 0},
            {text(lang, Text::MenuOpenUsage), kTrayCommandOpenConsole},
            {text(lang, Text::MenuSwitchAccount), kTrayCommandSignIn},
            {text(lang, Text::MenuSignOut), kTrayCommandSignOut}};
  }
  return {{text(lang, Text::MenuNotSignedIn), 0},
          {"", 0},
          {text(lang, Text::MenuSignIn), kTrayCommandSignIn},
          {text(lang, Text::MenuOpenVelmir), kTrayCommandOpenConsole}};
}

// Right click always opens the menu; left click, double click and balloon click start sign-in when
// signed out.
TrayResponse tray_icon_response(TrayMouse event, bool signed_in) {
  switch (event) {
    case TrayMouse::LeftUp:
      return signed_in ? TrayResponse::OpenMenu : TrayResponse::StartSignIn;
    case TrayMouse::RightUp:
      return TrayResponse::OpenMenu;
    case TrayMouse::LeftDoubleClick:
    case TrayMouse::BalloonClick:
      return signed_in ? TrayResponse::Nothing : TrayResponse::StartSignIn;
    case TrayMouse::Other:
      break;
  }
  return TrayResponse::Nothing;
}

bool is_web_url(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

std::optional<std::string> console_page(std::string_view base, bool signed_in) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url = std::string(base) + (signed_in ? "/my-ai-usage" : "/login");
  if (!is_web_url(url)) return std::nullopt;
  return url;
}

std::u16string fit_field(std::string_view text, std::size_t capacity) {
  std::u16string units = text::utf8_to_utf16(text);
  // Returning here keeps capacity - 1 on the next line from wrapping around.
  if (capacity == 0) return {};
  const std::size_t room = capacity - 1;
  if (units.size() <= room) return units;
  std::size_t cut = room;
  // A high surrogate whose low half would be cut off goes with it.
  if (cut > 0 && units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF) --cut;
  units.resize(cut);
  return units;
}

// A signed-in tick resets the flag. Only the first signed-out tick after it returns true.
bool nudge_on_tick(NudgeState& state, bool signed_in) {
  if (signed_in) {
    state.nudged = false;
    return false;
  }
  if (state.nudged) return false;
  state.nudged = true;
  return true;
}

}  // namespace velmir::ui
