/*
 * Tests of the tray icon's pure logic: what each mouse event does signed in and signed out, the
 * menu items and their command numbers, tooltip and balloon texts, which console addresses may be
 * opened, cutting text at whole characters to fit the shell's fields, and nudging once per
 * signed-out period. Each function takes its state as arguments, so the tests need no window.
 */
#include <gtest/gtest.h>

#include "ui/tray.h"

namespace velmir::ui {
namespace {

TEST(Tray, ClickResponses) {
  using M = TrayMouse;
  using R = TrayResponse;
  // One event, checked against both sign-in states.
  struct Case {
    M event;
    R signed_in, signed_out;
  };
  // Signed out, a left click, double click or balloon click starts sign-in; a right click opens
  // the menu in either state.
  const Case cases[] = {
      {M::LeftUp, R::OpenMenu, R::StartSignIn},
      {M::RightUp, R::OpenMenu, R::OpenMenu},
      {M::LeftDoubleClick, R::Nothing, R::StartSignIn},
      {M::BalloonClick, R::Nothing, R::StartSignIn},
      {M::Other, R::Nothing, R::Nothing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tray_icon_response(c.event, true), c.signed_in) << static_cast<int>(c.event);
    EXPECT_EQ(tray_icon_response(c.event, false), c.signed_out) << static_cast<int>(c.event);
  }
}

// Command numbers: 0 for the status line and the separator, 1 for sign in or switch account, 2 for
// sign out, 3 for opening the console. Sign-in result 1 is success and 2 a timeout; any other
// code, 0 and 7 included, reads as a failure.
TEST(Tray, MenuAndTexts) {
  const SignedIn who = std::string("ana@example.test");
  EXPECT_EQ(tray_menu(who),
            (std::vector<TrayMenuItem>{{"Signed in as ana@example.test", 0},
                                       {"", 0},
                                       {"Open my AI usage", 3},
                                       {"Switch account\u2026", 1},
                                       {"Sign out", 2}}));
  EXPECT_EQ(tray_menu(std::nullopt),
            (std::vector<TrayMenuItem>{
                {"Not signed in", 0}, {"", 0}, {"Sign in\u2026", 1}, {"Open Velmir", 3}}));
  EXPECT_EQ(tray_tooltip(who), "Velmir: signed in as ana@example.test");
  EXPECT_EQ(tray_tooltip(std::nullopt), "Velmir: not signed in. Click to sign in.");
  EXPECT_EQ(running_balloon(who), (Balloon{"Velmir is running", "Velmir: signed in as ana@example.test"}));
  EXPECT_EQ(sign_in_finished_balloon(1, "ana@example.test"),
            (Balloon{"You're signed in", "Velmir is connected as ana@example.test."}));
  EXPECT_EQ(sign_in_finished_balloon(2, "").title, "Sign-in timed out");
  EXPECT_EQ(sign_in_finished_balloon(0, "").title, "Sign-in didn't work");
  EXPECT_EQ(sign_in_finished_balloon(7, "").title, "Sign-in didn't work");
}

// Trailing slashes are dropped before appending /my-ai-usage when signed in or /login when signed
// out. Only a lowercase http or https scheme followed by a host gives a page, so paths, file URLs,
// an empty host and an uppercase scheme all give nothing.
TEST(Tray, ConsolePageOnlyForWebUrls) {
  struct Case {
    std::string base;
    bool signed_in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"https://console.example.test///", true, "https://console.example.test/my-ai-usage"},
      {"http://127.0.0.1:8788", false, "http://127.0.0.1:8788/login"},
      {"C:\\Windows\\System32\\calc.exe", true, std::nullopt},
      {"calc", false, std::nullopt},
      {"file:///C:/x", true, std::nullopt},
      {"https://", true, std::nullopt},
      {"HTTPS://upper.example", true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(console_page(c.base, c.signed_in), c.want) << c.base;
  EXPECT_TRUE(is_web_url("https://a"));
  EXPECT_FALSE(is_web_url("javascript:alert(1)"));
}

// fit_field counts UTF-16 units and keeps fewer than the limit, leaving room for the terminator:
// 128 keeps 127. With 3, two units remain and the emoji after x needs both, so it is dropped
// whole. A limit of 0 leaves nothing.
TEST(Tray, FieldsAreCutAtWholeCharacters) {
  const std::string long_mail = std::string(200, 'a') + "@example.test";
  EXPECT_EQ(fit_field(tray_tooltip(long_mail), 128).size(), 127u);
  EXPECT_EQ(fit_field("short", 128), u"short");
  // "x" then U+1F600 (two units): with room for 2 units the emoji would be split, so it goes.
  EXPECT_EQ(fit_field("x\U0001F600", 3), u"x");
  EXPECT_EQ(fit_field("x\U0001F600", 4), u"x\U0001F600");
  EXPECT_EQ(fit_field("abc", 0), u"");
}

// The state records whether the current signed-out period has nudged. The first signed-out tick
// nudges and later ones don't; a signed-in tick ends the period.
TEST(Tray, NudgeOncePerSignedOutPeriod) {
  NudgeState s;
  EXPECT_TRUE(nudge_on_tick(s, false));
  EXPECT_FALSE(nudge_on_tick(s, false));
  EXPECT_FALSE(nudge_on_tick(s, false));
  EXPECT_FALSE(nudge_on_tick(s, true));  // signed in: the period ends
  EXPECT_TRUE(nudge_on_tick(s, false));
  NudgeState after_sign_out{true};  // "Sign out" marks the period as nudged
  EXPECT_FALSE(nudge_on_tick(after_sign_out, false));
}

}  // namespace
}  // namespace velmir::ui
