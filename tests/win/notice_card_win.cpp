// The notice card as people with other needs meet it: through a screen reader (its
// IAccessible, read in-process as Wine 8 allows), in a high-contrast theme (its pixels
// against the system colours), and in a longer language laid out with the real fonts.
#include <windows.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include <wrl/client.h>

#include "../ui/card_samples.h"
#include "desktop/reading_settings.h"
#include "desktop/notice_paint.h"
#include "desktop/notice_window.h"
#include "desktop/screen_win.h"
#include "desktop/ui_language.h"
#include "front_window.h"
#include "os/wide_win.h"
#include "ui/card_layout.h"
#include "ui/notice_preview.h"
#include "ui/strings.h"

namespace velmir::desktop {
namespace {

using Microsoft::WRL::ComPtr;

template <class Done>
bool pump_until(Done done) {
  const ULONGLONG until = GetTickCount64() + 10000;
  while (!done()) {
    if (GetTickCount64() > until) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    pump_pending();
  }
  return true;
}

VARIANT child(long id) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

std::string bstr_text(IAccessible* acc, HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*), long id) {
  BSTR b = nullptr;
  if (FAILED((acc->*get)(child(id), &b)) || b == nullptr) return {};
  std::string s = os::narrow(b, SysStringLen(b));
  SysFreeString(b);
  return s;
}

long long_of(IAccessible* acc, HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, VARIANT*), long id) {
  VARIANT v;
  VariantInit(&v);
  if (FAILED((acc->*get)(child(id), &v)) || v.vt != VT_I4) return -1;
  return v.lVal;
}

// The language the run was started in (ctest runs this program once per language, with
// LANG set and VELMIR_TEST_LANGUAGE naming it), so that the names are checked as a reader
// of that language hears them.
std::optional<ui::Language> expected_language() {
  const char* tag = std::getenv("VELMIR_TEST_LANGUAGE");
  if (tag == nullptr) return std::nullopt;
  return ui::language_for_tag(tag).value_or(ui::Language::English);
}

struct ShownCard {
  FrontWindow front{L"VelmirCardFront"};
  NoticeCard card;
  int choice = -1;
  explicit ShownCard(const ui::Notice& n) {
    EXPECT_TRUE(card.create());
    card.set_choice_handler([this](int code) { choice = code; });
    card.show(n);
    EXPECT_TRUE(pump_until([&] { return card.shown() && card.last_paint_time().count() > 0; }));
  }
};

// Focus events the card raises, as a screen reader receives them.
std::vector<long> g_focus_children;
void CALLBACK on_focus_event(HWINEVENTHOOK, DWORD, HWND, LONG object, LONG child_id, DWORD, DWORD) {
  // The system's own event for the window taking the focus names the window itself.
  if (object == OBJID_CLIENT && child_id != CHILDID_SELF) g_focus_children.push_back(child_id);
}

TEST(NoticeCardAccess, ButtonsAreNamedPushButtonsThatPressLikeAClick) {
  const ui::Language lang = ui_language();
  if (auto want = expected_language()) {
    ASSERT_EQ(lang, *want) << "the language Windows reports for this run";
  }
  ShownCard s(ui::notice_preview_samples()[1]);  // "Not sent", Redact and Send anyway
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) >= 0, true);

  ComPtr<IAccessible> acc;
  ASSERT_HRESULT_SUCCEEDED(AccessibleObjectFromWindow(s.card.hwnd(), static_cast<DWORD>(OBJID_CLIENT),
                                                      IID_IAccessible, reinterpret_cast<void**>(acc.GetAddressOf())));
  long count = 0;
  ASSERT_HRESULT_SUCCEEDED(acc->get_accChildCount(&count));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(bstr_text(acc.Get(), &IAccessible::get_accName, CHILDID_SELF), ui::heading_text(lang, ui::NoticeVariant::NotSent));
  EXPECT_EQ(long_of(acc.Get(), &IAccessible::get_accRole, CHILDID_SELF), ROLE_SYSTEM_ALERT);
  const std::string description = bstr_text(acc.Get(), &IAccessible::get_accDescription, CHILDID_SELF);
  EXPECT_NE(description.find(ui::localize_notice_text("This was not sent. Choose how to continue.", lang)),
            std::string::npos)
      << description;

  EXPECT_EQ(bstr_text(acc.Get(), &IAccessible::get_accName, 1), ui::text(lang, ui::Text::ButtonRedact));
  EXPECT_EQ(bstr_text(acc.Get(), &IAccessible::get_accName, 2), ui::text(lang, ui::Text::ButtonSendAnyway));
  if (lang != ui::Language::English) {
    EXPECT_NE(bstr_text(acc.Get(), &IAccessible::get_accName, 1), "Redact");
  }
  for (long id : {1L, 2L}) {
    EXPECT_EQ(long_of(acc.Get(), &IAccessible::get_accRole, id), ROLE_SYSTEM_PUSHBUTTON) << id;
    EXPECT_EQ(bstr_text(acc.Get(), &IAccessible::get_accDefaultAction, id), ui::text(lang, ui::Text::ActionPress));
  }
  EXPECT_TRUE(long_of(acc.Get(), &IAccessible::get_accState, 1) & STATE_SYSTEM_DEFAULT) << "Redact is the primary";
  EXPECT_FALSE(long_of(acc.Get(), &IAccessible::get_accState, 2) & STATE_SYSTEM_DEFAULT);
  EXPECT_FALSE(long_of(acc.Get(), &IAccessible::get_accState, 1) & STATE_SYSTEM_FOCUSED) << "the card took no focus";

  // Where a reader says the buttons are is where a click lands.
  long x = 0, y = 0, w = 0, h = 0;
  ASSERT_HRESULT_SUCCEEDED(acc->accLocation(&x, &y, &w, &h, child(2)));
  VARIANT hit;
  VariantInit(&hit);
  ASSERT_HRESULT_SUCCEEDED(acc->accHitTest(x + w / 2, y + h / 2, &hit));
  EXPECT_EQ(hit.vt, VT_I4);
  EXPECT_EQ(hit.lVal, 2);
  EXPECT_EQ(acc->get_accName(child(3), nullptr), E_INVALIDARG);

  // The reach key brings the keyboard to the first button; Tab moves on and says so.
  g_focus_children.clear();
  HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_FOCUS, nullptr, on_focus_event,
                                       GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  SendMessageW(s.card.hwnd(), WM_HOTKEY, 1, 0);
  ASSERT_TRUE(pump_until([&] { return GetFocus() == s.card.hwnd(); }));
  EXPECT_TRUE(long_of(acc.Get(), &IAccessible::get_accState, 1) & STATE_SYSTEM_FOCUSED);
  SendMessageW(s.card.hwnd(), WM_KEYDOWN, VK_TAB, 0);
  VARIANT focus;
  VariantInit(&focus);
  ASSERT_EQ(acc->get_accFocus(&focus), S_OK);
  EXPECT_EQ(focus.lVal, 2);
  EXPECT_TRUE(long_of(acc.Get(), &IAccessible::get_accState, 2) & STATE_SYSTEM_FOCUSED);
  EXPECT_TRUE(pump_until([&] { return g_focus_children.size() >= 2; }));
  ASSERT_GE(g_focus_children.size(), 2u);
  EXPECT_EQ(g_focus_children[0], 1);
  EXPECT_EQ(g_focus_children[1], 2);
  UnhookWinEvent(hook);
  // Escape hands the keyboard back to the application.
  SendMessageW(s.card.hwnd(), WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(pump_until([&] { return GetForegroundWindow() == s.front.hwnd; }));

  // "Redact" pressed by a screen reader does what a click does: the card goes and the
  // choice handler gets code 1.
  ASSERT_HRESULT_SUCCEEDED(acc->accDoDefaultAction(child(1)));
  ASSERT_TRUE(pump_until([&] { return s.choice != -1; }));
  EXPECT_EQ(s.choice, ui::kChoiceRedact);
  EXPECT_FALSE(s.card.shown());
  EXPECT_TRUE(long_of(acc.Get(), &IAccessible::get_accState, CHILDID_SELF) & STATE_SYSTEM_INVISIBLE);
  EXPECT_EQ(acc->accDoDefaultAction(child(2)), E_FAIL) << "a hidden card presses nothing";
  acc.Reset();
  CoUninitialize();
}

// Reads the card's pixel at a client point from the screen, as a person sees it.
COLORREF screen_pixel(HWND w, int x, int y) {
  POINT p{x, y};
  ClientToScreen(w, &p);
  HDC screen = GetDC(nullptr);
  const COLORREF c = GetPixel(screen, p.x, p.y);
  ReleaseDC(nullptr, screen);
  return c;
}

// A black high-contrast theme, in colours no brand colour shares. Wine 8 reports high
// contrast off whatever is asked (SPI_SETHIGHCONTRAST is not implemented there), so the
// theme's colours are set for real (SetSysColors) and the card is told it is on through
// its settings source; the pixels are then compared with GetSysColor.
struct BlackTheme {
  static constexpr int kIndex[7] = {COLOR_WINDOW,  COLOR_WINDOWTEXT, COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT,
                                    COLOR_BTNFACE, COLOR_BTNTEXT,    COLOR_HOTLIGHT};
  COLORREF before[7]{};
  BlackTheme() {
    for (int i = 0; i < 7; ++i) before[i] = GetSysColor(kIndex[i]);
    const COLORREF theme[7] = {RGB(0, 0, 0),   RGB(255, 255, 0), RGB(0, 255, 255), RGB(0, 0, 1),
                               RGB(16, 16, 16), RGB(255, 255, 255), RGB(255, 0, 255)};
    SetSysColors(7, kIndex, theme);
  }
  ~BlackTheme() { SetSysColors(7, kIndex, before); }
  static ui::SystemColours read() {
    const auto c = [](int i) {
      const COLORREF v = GetSysColor(i);
      return ui::Rgb{GetRValue(v), GetGValue(v), GetBValue(v)};
    };
    return {c(COLOR_WINDOW), c(COLOR_WINDOWTEXT), c(COLOR_HIGHLIGHT), c(COLOR_HIGHLIGHTTEXT),
            c(COLOR_BTNFACE), c(COLOR_BTNTEXT), c(COLOR_HOTLIGHT)};
  }
};

TEST(NoticeCardContrast, AHighContrastThemeSwitchedOnWhileTheCardIsUpRepaintsItInSystemColours) {
  bool high_contrast = false;
  FrontWindow front(L"VelmirContrastFront");
  NoticeCard card;
  ASSERT_TRUE(card.create());
  card.set_contrast_source([&]() -> std::optional<ui::SystemColours> {
    if (!high_contrast) return std::nullopt;
    return BlackTheme::read();
  });
  card.show(ui::notice_preview_samples()[1]);
  ASSERT_TRUE(pump_until([&] { return card.shown() && card.last_paint_time().count() > 0; }));
  const HWND w = card.hwnd();
  const unsigned dpi = window_dpi(w);
  const ui::Rect redact = ui::scale_rect(ui::layout_buttons(ui::NoticeVariant::NotSent, false, false, 214,
                                                            storage::BlockAction::Both)[0].rect,
                                         dpi);
  const int bx = redact.left + 12, by = (redact.top + redact.bottom) / 2;
  ASSERT_TRUE(pump_until([&] { return screen_pixel(w, 380, 12) == RGB(0xFF, 0xFF, 0xFF); }));
  EXPECT_EQ(screen_pixel(w, bx, by), RGB(0x8F, 0x1F, 0x35)) << "the block's accent";

  BlackTheme theme;
  ASSERT_EQ(GetSysColor(COLOR_HIGHLIGHT), RGB(0, 255, 255)) << "SetSysColors";
  high_contrast = true;
  SendMessageW(w, WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
  ASSERT_TRUE(pump_until([&] { return screen_pixel(w, 380, 12) == GetSysColor(COLOR_WINDOW); }))
      << std::hex << screen_pixel(w, 380, 12);
  EXPECT_EQ(screen_pixel(w, bx, by), GetSysColor(COLOR_HIGHLIGHT)) << "a primary button in highlight";
  EXPECT_EQ(screen_pixel(w, 0, 107), GetSysColor(COLOR_WINDOWTEXT)) << "the border in window text";
  const ui::Rect second = ui::scale_rect(ui::layout_buttons(ui::NoticeVariant::NotSent, false, false, 214,
                                                            storage::BlockAction::Both)[1].rect,
                                         dpi);
  EXPECT_EQ(screen_pixel(w, second.left + 12, by), GetSysColor(COLOR_BTNFACE)) << "a secondary button in button face";

  // The keyboard on the card: a solid frame in window text just outside the focused button.
  SendMessageW(w, WM_HOTKEY, 1, 0);
  ASSERT_TRUE(pump_until([&] { return GetFocus() == w; }));
  const int ring = ui::scale_px(3, dpi);
  ASSERT_TRUE(pump_until([&] { return screen_pixel(w, redact.left - ring, by) == GetSysColor(COLOR_WINDOWTEXT); }))
      << std::hex << screen_pixel(w, redact.left - ring, by);
  EXPECT_EQ(screen_pixel(w, redact.left - ring + 1, by), GetSysColor(COLOR_WINDOWTEXT)) << "two pixels wide";

  // Switched off again, the brand colours come back.
  high_contrast = false;
  SendMessageW(w, WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
  EXPECT_TRUE(pump_until([&] { return screen_pixel(w, 380, 12) == RGB(0xFF, 0xFF, 0xFF); }));
}

// "Make text bigger" at 200%: the card's words grow and the card with them, its width kept.
TEST(NoticeCardLayout, TheTextSizeSettingGrowsTheCard) {
  constexpr wchar_t kKey[] = L"Software\\Microsoft\\Accessibility";
  DWORD before = 0, size = sizeof(before);
  const bool had = RegGetValueW(HKEY_CURRENT_USER, kKey, L"TextScaleFactor", RRF_RT_REG_DWORD, nullptr, &before,
                                &size) == ERROR_SUCCESS;
  const DWORD twice = 200;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"TextScaleFactor", REG_DWORD, &twice, sizeof(twice)),
            ERROR_SUCCESS);
  EXPECT_EQ(text_scale_percent(), 200u);
  {
    ShownCard s(ui::notice_preview_samples()[2]);  // "Worth a second look", one line each at 100%
    RECT r{};
    ASSERT_TRUE(GetWindowRect(s.card.hwnd(), &r));
    const unsigned dpi = window_dpi(s.card.hwnd());
    EXPECT_EQ(r.right - r.left, ui::scale_px(ui::kNoticeWidth, dpi));
    EXPECT_GT(r.bottom - r.top, ui::scale_px(ui::kNoticeCollapsedHeight, dpi)) << "the doubled text needs room";
  }
  if (had) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"TextScaleFactor", REG_DWORD, &before, sizeof(before));
  } else {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"TextScaleFactor");
  }
  EXPECT_EQ(text_scale_percent(), had ? std::clamp<unsigned>(before, 100, 225) : 100u);
}

// The pseudo-language (and each shipped one) laid out with the fonts Wine draws with, at
// 100, 150 and 200%: every text has the room it measures.
TEST(NoticeCardLayout, LongerLanguagesFitWithTheRealFonts) {
  CardPainter painter;
  painter.choose_face();
  std::vector<ui::Language> languages(std::begin(ui::kShippedLanguages), std::end(ui::kShippedLanguages));
  languages.push_back(ui::Language::Pseudo);
  for (unsigned dpi : {96u, 144u, 192u}) {
    const auto measure = [&](std::string_view t, ui::CardFont f, std::int32_t wrap) {
      return painter.measure(t, f, wrap, dpi);
    };
    for (ui::Language lang : languages) {
      for (const ui::test::CardSample& c : ui::test::card_samples()) {
        SCOPED_TRACE(c.what + " / " + std::string(ui::language_tag(lang)) + " @" + std::to_string(dpi));
        const ui::CardTexts t = ui::card_texts(ui::localize_notice(c.notice, lang), lang, c.expanded, c.action);
        const ui::CardLayout l = ui::layout_card(t, measure, ui::card_height_limit(1040));
        EXPECT_FALSE(l.body_cut);
        for (auto [text, font, rect] : {std::tuple{t.heading, ui::CardFont::Heading, l.heading},
                                        std::tuple{t.title, ui::CardFont::Title, l.title},
                                        std::tuple{t.body, ui::CardFont::Text, l.body}}) {
          if (text.empty()) continue;
          const ui::TextSize size = measure(text, font, ui::kNoticeTextWidth);
          EXPECT_LE(size.width, rect.width()) << text;
          EXPECT_LE(size.height, rect.height()) << text;
        }
        for (const ui::NoticeButton& b : l.buttons) {
          EXPECT_LE(measure(b.label, ui::CardFont::Text, 0).width + 2 * ui::kButtonPadding, b.rect.width()) << b.label;
          EXPECT_LE(l.body.bottom, b.rect.top);
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmir::desktop
