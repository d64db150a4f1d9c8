// The tray icon's words and decisions: tooltip, balloons, menu, what a click does, which
// console page opens, and the nudge once per signed-out period. The Win32 side only
// carries them out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/language.h"

namespace velmir::ui {

// The signed-in user's e-mail address, or none when nobody is signed in.
using SignedIn = std::optional<std::string>;

// Each text in the reader's language; English unless told otherwise.
std::string tray_tooltip(const SignedIn& who, Language lang = Language::English);

struct Balloon {
  std::string title;
  std::string text;
  bool operator==(const Balloon&) const = default;
};
Balloon nudge_balloon(Language lang = Language::English);
Balloon signed_out_balloon(Language lang = Language::English);
// The stored sign-in could not be removed: the person is still signed in.
Balloon sign_out_failed_balloon(const std::string& why, Language lang = Language::English);
// wParam of the sign-in thread's message: 1 signed in, 2 timed out, otherwise failed.
// The address is that of the session then stored (empty when it cannot be read).
Balloon sign_in_finished_balloon(unsigned long long result, const std::string& email,
                                 Language lang = Language::English);
Balloon running_balloon(const SignedIn& who, Language lang = Language::English);

inline constexpr int kTrayCommandSignIn = 1;
inline constexpr int kTrayCommandSignOut = 2;
inline constexpr int kTrayCommandOpenConsole = 3;

struct TrayMenuItem {
  std::string label;  // empty for a separator
  int command = 0;    // 0: greyed, no command
  bool operator==(const TrayMenuItem&) const = default;
};
std::vector<TrayMenuItem> tray_menu(const SignedIn& who, Language lang = Language::English);

// What a notification-icon callback asks for.
enum class TrayMouse { LeftUp, RightUp, LeftDoubleClick, BalloonClick, Other };
enum class TrayResponse { Nothing, OpenMenu, StartSignIn };
TrayResponse tray_icon_response(TrayMouse event, bool signed_in);

// The console page to open: the base without its trailing "/", then "/my-ai-usage" or
// "/login". None unless the base is an http or https URL, since anything else would be
// run by the shell.
std::optional<std::string> console_page(std::string_view base, bool signed_in);
bool is_web_url(std::string_view url);

// A text for a fixed UTF-16 field of `capacity` units, terminator included: cut at
// capacity - 1 units, dropping a character that would not fit whole.
std::u16string fit_field(std::string_view text, std::size_t capacity);

// The nudge is shown once per signed-out period: a tick that finds the user signed in
// ends the period; one that finds them signed out nudges only if not nudged yet.
struct NudgeState {
  bool nudged = false;
};
// Whether this tick shows the nudge balloon (and marks the period as nudged).
bool nudge_on_tick(NudgeState& state, bool signed_in);

}  // namespace velmir::ui
