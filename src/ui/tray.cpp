#include "ui/tray.h"

#include "text/unicode.h"

namespace velmir::ui {

std::string tray_tooltip(const SignedIn& who) {
  if (who) return "Velmir: signed in as " + *who;
  return "Velmir: not signed in. Click to sign in.";
}

Balloon nudge_balloon() {
  return {"Sign in to Velmir",
          "Velmir isn't signed in, so it can't coach your AI use. Click here to sign in."};
}

Balloon signed_out_balloon() {
  return {"Signed out", "Velmir isn't coaching your AI use until you sign in again."};
}

Balloon sign_out_failed_balloon(const std::string& why) {
  return {"Could not sign out", "You are still signed in: " + why};
}

Balloon sign_in_finished_balloon(unsigned long long result, const std::string& email) {
  if (result == 1) return {"You're signed in", "Velmir is connected as " + email + "."};
  if (result == 2) return {"Sign-in timed out", "Click the Velmir icon to try again."};
  return {"Sign-in didn't work", "Click the Velmir icon to try again."};
}

Balloon running_balloon(const SignedIn& who) { return {"Velmir is running", tray_tooltip(who)}; }

std::vector<TrayMenuItem> tray_menu(const SignedIn& who) {
  if (who) {
    return {{"Signed in as " + *who, 0},
            {"", 0},
            {"Open my AI usage", kTrayCommandOpenConsole},
            {"Switch account\u2026", kTrayCommandSignIn},
            {"Sign out", kTrayCommandSignOut}};
  }
  return {{"Not signed in", 0},
          {"", 0},
          {"Sign in\u2026", kTrayCommandSignIn},
          {"Open Velmir", kTrayCommandOpenConsole}};
}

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
  if (capacity == 0) return {};
  const std::size_t room = capacity - 1;
  if (units.size() <= room) return units;
  std::size_t cut = room;
  // A high surrogate whose low half would be cut off goes with it.
  if (cut > 0 && units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF) --cut;
  units.resize(cut);
  return units;
}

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
