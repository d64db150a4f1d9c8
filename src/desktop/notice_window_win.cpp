#include "desktop/notice_window.h"

#include <windows.h>
#include <oleacc.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/screen_win.h"
#include "os/env.h"
#include "os/wide_win.h"
#include "os/win/gdi.h"
#include "storage/switches.h"
#include "ui/notice_card.h"

namespace velmir::desktop {

namespace {

using os::win::SelectedObject;
using ui::scale_px;

constexpr wchar_t kClassName[] = L"VelmirNotice";
constexpr UINT_PTR kHideTimer = 1;

struct CardState {
  ui::Notice notice;
  std::vector<ui::NoticeButton> buttons;
  std::optional<std::size_t> hover;
  std::optional<std::size_t> focus;  // keyboard focus, once the user clicked into the card
  bool expanded = false;
  std::int32_t height = ui::kNoticeCollapsedHeight;  // 96-DPI pixels
};

// The content, shared with every thread that shows notices.
std::mutex g_state_lock;
std::optional<CardState> g_state;
bool g_card_up = false;  // shown, or asked to show and not hidden since

std::mutex g_window_lock;
HWND g_window = nullptr;

std::mutex g_handler_lock;
std::function<void(int)> g_choice_handler;
std::mutex g_work_lock;
std::function<void()> g_composer_work;

// Main thread only.
unsigned g_dpi = ui::kBaseDpi;
HWND g_return_focus = nullptr;  // the window active before the user clicked into the card

std::atomic<surfaces::WindowHandle> g_block_owner{0};
std::atomic<bool> g_shown{false};
std::atomic<std::int64_t> g_paint_ns{0};

// The card as last drawn, kept so that a repaint with nothing changed (the card uncovered,
// moved or shown again) is a single copy. Main thread only.
struct CardCanvas {
  os::win::unique_hbitmap bitmap;
  os::win::unique_hdc dc;  // holds `bitmap` selected; declared after it, so freed first
  int width = 0;
  int height = 0;
  std::uint64_t drawn = 0;  // the content generation it shows
};
CardCanvas g_canvas;
// Bumped by every change of what the card shows: content, size, scale, hover, focus.
std::atomic<std::uint64_t> g_content{1};

void redraw(HWND w) {
  ++g_content;
  InvalidateRect(w, nullptr, FALSE);
}

HWND window() {
  std::lock_guard lock(g_window_lock);
  return g_window;
}

std::wstring face_name_for(const FontFace& f) { return os::wide(f.face); }

// The card's three fonts. The face is chosen again each time a notice is shown (a face
// installed meanwhile is then used), not on every paint: enumerating and creating fonts
// was most of a paint's time.
struct CardFonts {
  std::wstring face;
  unsigned dpi = 0;
  os::win::unique_hfont text15, heading, title;
};
CardFonts g_fonts;  // main thread only
std::wstring g_face;  // main thread only; chosen when a notice is shown

os::win::unique_hfont make_font(const std::wstring& face, int height96, bool bold) {
  LOGFONTW lf{};
  lf.lfHeight = scale_px(height96, g_dpi);
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfOutPrecision = OUT_TT_PRECIS;
  lf.lfQuality = DEFAULT_QUALITY;
  face.copy(lf.lfFaceName, LF_FACESIZE - 1);
  return os::win::unique_hfont(CreateFontIndirectW(&lf));
}

const CardFonts& card_fonts() {
  if (g_face.empty()) g_face = face_name_for(pick_font_face());
  if (g_fonts.face != g_face || g_fonts.dpi != g_dpi || !g_fonts.text15) {
    g_fonts.face = g_face;
    g_fonts.dpi = g_dpi;
    g_fonts.text15 = make_font(g_face, 15, false);
    g_fonts.heading = make_font(g_face, 22, true);
    g_fonts.title = make_font(g_face, 17, false);
  }
  return g_fonts;
}

void set_region(HWND w, std::int32_t height96) {
  const int width = scale_px(ui::kNoticeWidth, g_dpi);
  const int height = scale_px(height96, g_dpi);
  const int corner = scale_px(20, g_dpi);
  os::win::unique_hrgn rgn(CreateRoundRectRgn(0, 0, width + 1, height + 1, corner, corner));
  // Without a region the card stays rectangular; once set, the system owns the region.
  if (rgn && SetWindowRgn(w, rgn.get(), TRUE) != 0) (void)rgn.release();
}

void hide_card(HWND w) {
  KillTimer(w, kHideTimer);
  ShowWindow(w, SW_HIDE);
  g_shown = false;
  std::lock_guard lock(g_state_lock);
  g_card_up = false;
  if (g_state) g_state->focus.reset();
}

void start_hide_timer(HWND w, std::optional<std::chrono::milliseconds> delay) {
  KillTimer(w, kHideTimer);
  if (delay) SetTimer(w, kHideTimer, static_cast<UINT>(delay->count()), nullptr);
}

// Heading as the name, title and body as the description, for screen readers; a block
// is also announced as an alert. Failures (no accessibility runtime) change nothing.
void annotate(HWND w, const ui::Notice& n) {
  os::win::ComApartment com(COINIT_APARTMENTTHREADED);
  IAccPropServices* props = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IAccPropServices, reinterpret_cast<void**>(&props))) &&
      props != nullptr) {
    const std::wstring name = os::wide(ui::notice_accessible_name(n));
    const std::wstring description = os::wide(ui::notice_accessible_description(n));
    props->SetHwndPropStr(w, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME, name.c_str());
    props->SetHwndPropStr(w, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_DESCRIPTION,
                          description.c_str());
    props->Release();
  }
  NotifyWinEvent(n.variant == ui::NoticeVariant::NotSent ? EVENT_SYSTEM_ALERT : EVENT_OBJECT_SHOW, w,
                 OBJID_CLIENT, CHILDID_SELF);
}

void on_show(HWND w) {
  ++g_content;  // before anything here can let a paint through
  std::optional<ui::Notice> content;
  {
    std::lock_guard lock(g_state_lock);
    if (g_state) content = g_state->notice;
  }
  HWND fg = GetForegroundWindow();
  ui::Placement where;
  if (fg != nullptr && fg != w) {
    where.foreground = window_rect(fg);
    where.work_area = work_area_near(fg);
  }
  where.primary_screen = primary_screen();
  g_dpi = where.foreground ? window_dpi(fg) : monitor_dpi(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY));
  where.dpi = g_dpi;
  g_face = face_name_for(pick_font_face());
  const ui::Point at = ui::notice_origin(where, ui::kNoticeCollapsedHeight);
  SetWindowPos(w, HWND_TOPMOST, at.x, at.y, scale_px(ui::kNoticeWidth, g_dpi),
               scale_px(ui::kNoticeCollapsedHeight, g_dpi), SWP_NOACTIVATE);
  set_region(w, ui::kNoticeCollapsedHeight);
  ShowWindow(w, SW_SHOWNOACTIVATE);
  g_shown = true;
  const bool block = content && content->variant == ui::NoticeVariant::NotSent;
  g_block_owner = block && fg != w ? reinterpret_cast<surfaces::WindowHandle>(fg) : 0;
  start_hide_timer(w, ui::auto_hide_delay(content ? std::optional(content->variant) : std::nullopt));
  redraw(w);
  if (content) annotate(w, *content);
}

// The detail's height when drawn word-wrapped in the text column, in 96-DPI pixels.
std::optional<std::int32_t> measure_detail(const std::string& detail) {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return std::nullopt;
  std::optional<std::int32_t> result;
  {
    SelectedObject sel(screen, card_fonts().text15.get());
    const std::wstring text = os::wide(ui::tidy_notice_text(detail));
    RECT r{0, 0, scale_px(382, g_dpi), 0};
    if (DrawTextW(screen, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_WORDBREAK) != 0) {
      result = ui::unscale_px(r.bottom - r.top, g_dpi);
    }
  }
  ReleaseDC(nullptr, screen);
  return result;
}

void resize_card(HWND w, bool expand) {
  std::int32_t height;
  {
    std::lock_guard lock(g_state_lock);
    if (!g_state) return;
    CardState& s = *g_state;
    s.expanded = expand;
    const bool has_detail = !s.notice.detail.empty();
    s.height = ui::notice_height(expand, has_detail, expand && has_detail ? measure_detail(s.notice.detail)
                                                                            : std::nullopt);
    s.buttons = ui::layout_buttons(s.notice.variant, s.expanded, has_detail, s.height,
                                   storage::block_action(os::process_env()), s.notice.can_redact,
                                   s.notice.can_override);
    s.hover.reset();
    height = s.height;
  }
  const std::optional<ui::Rect> old = window_rect(w);
  ui::Placement where;
  where.primary_screen = primary_screen();
  where.dpi = g_dpi;
  if (old) {
    where.work_area = work_area_at(POINT{(old->left + old->right) / 2, (old->top + old->bottom) / 2});
  } else if (HWND fg = GetForegroundWindow(); fg != nullptr && fg != w) {
    where.foreground = window_rect(fg);
    where.work_area = work_area_near(fg);
  }
  const ui::Point at = ui::resized_origin(old, where, height);
  SetWindowPos(w, HWND_TOPMOST, at.x, at.y, scale_px(ui::kNoticeWidth, g_dpi), scale_px(height, g_dpi),
               SWP_NOACTIVATE);
  set_region(w, height);
  // An expanded card stays until the user acts; a collapsed one goes 6 s later.
  start_hide_timer(w, expand ? std::nullopt : std::optional(ui::kCollapseHideDelay));
  redraw(w);
}

void choose(HWND w, int code, bool give_focus_back) {
  hide_card(w);
  // A choice made from the keyboard: the application gets its focus back first, so that
  // the synthetic input reaches its composer.
  if (give_focus_back && g_return_focus != nullptr) SetForegroundWindow(g_return_focus);
  g_return_focus = nullptr;
  std::lock_guard lock(g_handler_lock);
  if (g_choice_handler) g_choice_handler(code);
}

void press(HWND w, ui::NoticeAction action, bool from_keyboard) {
  switch (action) {
    case ui::NoticeAction::SendAnyway:
      choose(w, ui::kChoiceSendAnyway, from_keyboard);
      return;
    case ui::NoticeAction::Redact:
      choose(w, ui::kChoiceRedact, from_keyboard);
      return;
    case ui::NoticeAction::Expand:
      resize_card(w, true);
      return;
    case ui::NoticeAction::Collapse:
      resize_card(w, false);
      return;
    case ui::NoticeAction::Dismiss:
      hide_card(w);
      if (from_keyboard && g_return_focus != nullptr) SetForegroundWindow(g_return_focus);
      g_return_focus = nullptr;
      return;
  }
}

std::optional<ui::NoticeAction> action_at(POINT p) {
  std::lock_guard lock(g_state_lock);
  if (!g_state) return std::nullopt;
  auto i = ui::button_at(g_state->buttons, {p.x, p.y}, g_dpi);
  if (!i) return std::nullopt;
  return g_state->buttons[*i].action;
}

void fill_round(HDC dc, const RECT& r, int corner, COLORREF colour) {
  os::win::unique_hbrush brush(CreateSolidBrush(colour));
  os::win::unique_hrgn rgn(CreateRoundRectRgn(r.left, r.top, r.right + 1, r.bottom + 1, corner, corner));
  if (rgn) {
    FillRgn(dc, rgn.get(), brush.get());
  } else {
    FillRect(dc, &r, brush.get());
  }
}

RECT scaled(int l, int t, int r, int b) {
  return {scale_px(l, g_dpi), scale_px(t, g_dpi), scale_px(r, g_dpi), scale_px(b, g_dpi)};
}

void draw_text(HDC dc, const std::wstring& text, RECT r, UINT format) {
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format | DT_NOPREFIX);
}

void paint_card(HDC dc, int width, int height) {
  // Paint holds the state lock throughout, as the content may change under it otherwise.
  std::lock_guard lock(g_state_lock);
  const ui::Notice empty{};
  const ui::Notice& n = g_state ? g_state->notice : empty;
  const ui::Rgb accent = ui::notice_accent(n.variant);
  const RECT all{0, 0, width, height};
  {
    os::win::unique_hbrush bg(CreateSolidBrush(colorref(ui::kNoticeBackground)));
    FillRect(dc, &all, bg.get());
    os::win::unique_hbrush border(CreateSolidBrush(colorref(ui::kNoticeBorder)));
    FrameRect(dc, &all, border.get());
  }
  draw_brand(dc, scaled(24, 18, 24 + 26, 18 + 17));
  SetBkMode(dc, TRANSPARENT);
  const CardFonts& fonts = card_fonts();
  HFONT text15 = fonts.text15.get();
  HFONT heading = fonts.heading.get();
  HFONT title = fonts.title.get();
  const int h96 = ui::unscale_px(height, g_dpi);

  {
    SelectedObject sel(dc, text15);
    SetTextColor(dc, colorref(ui::kNoticeBrandText));
    draw_text(dc, L"Velmir", scaled(58, 18, 406, 35), DT_SINGLELINE | DT_VCENTER);
  }
  {
    SelectedObject sel(dc, heading);
    SetTextColor(dc, colorref(accent));
    draw_text(dc, os::wide(ui::notice_heading(n.variant)), scaled(24, 48, 406, 76),
              DT_SINGLELINE | DT_END_ELLIPSIS);
  }
  int title_height = 0;
  {
    SelectedObject sel(dc, title);
    SetTextColor(dc, colorref(ui::kNoticeTitleText));
    const std::wstring text = os::wide(ui::tidy_notice_text(n.title));
    RECT box = scaled(24, 82, 406, 126);
    RECT measure = box;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measure, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    title_height = measure.bottom - measure.top;
    draw_text(dc, text, box, DT_WORDBREAK | DT_END_ELLIPSIS);
  }
  {
    SelectedObject sel(dc, text15);
    SetTextColor(dc, colorref(ui::kNoticeBodyText));
    const bool show_detail = g_state && g_state->expanded && !n.detail.empty();
    const std::wstring text = os::wide(ui::tidy_notice_text(show_detail ? n.detail : n.body));
    RECT box = scaled(24, 0, 406, h96 - 68);
    box.top = scale_px(90, g_dpi) + std::min(title_height, scale_px(44, g_dpi));
    draw_text(dc, text, box, DT_WORDBREAK | DT_END_ELLIPSIS);
  }
  if (!g_state) return;
  SelectedObject sel(dc, text15);
  for (std::size_t i = 0; i < g_state->buttons.size(); ++i) {
    const ui::NoticeButton& b = g_state->buttons[i];
    const RECT r = to_win(ui::scale_rect(b.rect, g_dpi));
    const bool hovered = g_state->hover == i;
    const int corner = scale_px(16, g_dpi);
    if (b.primary) {
      fill_round(dc, r, corner, colorref(hovered ? ui::hovered_accent(accent) : accent));
      SetTextColor(dc, RGB(255, 255, 255));
    } else if (hovered) {
      fill_round(dc, r, corner, colorref(ui::kNoticeBorder));
      SetTextColor(dc, colorref(ui::kNoticeTitleText));
    } else {
      SetTextColor(dc, colorref(ui::kNoticeBodyText));
    }
    draw_text(dc, os::wide(b.label), r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    if (g_state->focus == i) {
      RECT ring = r;
      InflateRect(&ring, -scale_px(3, g_dpi), -scale_px(3, g_dpi));
      SetTextColor(dc, RGB(0, 0, 0));
      DrawFocusRect(dc, &ring);
    }
  }
}

void on_paint(HWND w) {
  const auto started = std::chrono::steady_clock::now();
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  if (dc == nullptr) return;
  RECT client;
  if (!GetClientRect(w, &client)) {
    client = {0, 0, scale_px(ui::kNoticeWidth, g_dpi), scale_px(ui::kNoticeCollapsedHeight, g_dpi)};
  }
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  // Drawn off screen and copied in one go, so that a repaint on hover does not flicker.
  if (!g_canvas.dc || g_canvas.width != width || g_canvas.height != height) {
    g_canvas = CardCanvas{};
    os::win::unique_hdc memory(CreateCompatibleDC(dc));
    os::win::unique_hbitmap bitmap(memory ? CreateCompatibleBitmap(dc, width, height) : nullptr);
    if (bitmap) {
      SelectObject(memory.get(), bitmap.get());  // the DC's stock bitmap needs no restoring
      g_canvas = CardCanvas{std::move(bitmap), std::move(memory), width, height, 0};
    }
  }
  if (g_canvas.dc) {
    const std::uint64_t content = g_content.load();
    if (g_canvas.drawn != content) {
      paint_card(g_canvas.dc.get(), width, height);
      g_canvas.drawn = content;
    }
    BitBlt(dc, 0, 0, width, height, g_canvas.dc.get(), 0, 0, SRCCOPY);
  } else {
    paint_card(dc, width, height);
  }
  EndPaint(w, &ps);
  g_paint_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
}

void on_mouse_move(HWND w, POINT p) {
  bool changed = false;
  {
    std::lock_guard lock(g_state_lock);
    if (!g_state) return;
    auto hover = ui::button_at(g_state->buttons, {p.x, p.y}, g_dpi);
    if (hover != g_state->hover) {
      g_state->hover = hover;
      changed = true;
    }
  }
  if (changed) redraw(w);
}

void on_key(HWND w, WPARAM vk) {
  ui::CardKey key = ui::CardKey::Other;
  const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  switch (vk) {
    case VK_TAB: key = shift ? ui::CardKey::Previous : ui::CardKey::Next; break;
    case VK_RIGHT: key = ui::CardKey::Next; break;
    case VK_LEFT: key = ui::CardKey::Previous; break;
    case VK_RETURN:
    case VK_SPACE: key = ui::CardKey::Press; break;
    case VK_ESCAPE: key = ui::CardKey::Leave; break;
    default: return;
  }
  ui::CardKeyResult r;
  {
    std::lock_guard lock(g_state_lock);
    if (!g_state) return;
    r = ui::card_key(key, g_state->focus, g_state->buttons);
    g_state->focus = r.focus;
  }
  redraw(w);
  if (r.press) {
    press(w, *r.press, true);
  } else if (r.leave) {
    if (g_return_focus != nullptr) SetForegroundWindow(g_return_focus);
    g_return_focus = nullptr;
  }
}

LRESULT handle(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kNoticeShowMessage:
      on_show(w);
      return 0;
    case kNoticeHideMessage:
      hide_card(w);
      return 0;
    case kNoticeComposerWorkMessage: {
      std::function<void()> work;
      {
        std::lock_guard lock(g_work_lock);
        work = g_composer_work;
      }
      if (work) work();
      return 0;
    }
    case WM_TIMER:
      if (wp == kHideTimer) hide_card(w);
      return 0;
    case WM_PAINT:
      on_paint(w);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEMOVE:
      on_mouse_move(w, {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))});
      return 0;
    case WM_MOUSEACTIVATE: {
      // A press on a button must leave the application's composer focused. A click
      // elsewhere on the card is the user asking to use it from the keyboard.
      POINT p;
      GetCursorPos(&p);
      ScreenToClient(w, &p);
      if (action_at(p)) return MA_NOACTIVATE;
      HWND fg = GetForegroundWindow();
      if (fg != w) g_return_focus = fg;
      return MA_ACTIVATE;
    }
    case WM_SETFOCUS: {
      {
        std::lock_guard lock(g_state_lock);
        if (g_state && !g_state->focus && !g_state->buttons.empty()) g_state->focus = 0;
      }
      redraw(w);
      return 0;
    }
    case WM_KILLFOCUS: {
      {
        std::lock_guard lock(g_state_lock);
        if (g_state) g_state->focus.reset();
      }
      redraw(w);
      return 0;
    }
    case WM_KEYDOWN:
      on_key(w, wp);
      return 0;
    case WM_LBUTTONDOWN:
      if (auto action = action_at({static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))})) {
        press(w, *action, false);
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

LRESULT CALLBACK notice_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  try {
    return handle(w, msg, wp, lp);
  } catch (...) {
    return 0;
  }
}

int CALLBACK face_found(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

}  // namespace

FontFace pick_font_face() {
  static constexpr const wchar_t* kFaces[] = {L"Segoe UI Variable Text", L"Segoe UI", L"Tahoma"};
  HDC screen = GetDC(nullptr);
  FontFace chosen{"Tahoma", false};
  if (screen != nullptr) {
    for (std::size_t i = 0; i < std::size(kFaces); ++i) {
      LOGFONTW lf{};
      lf.lfCharSet = DEFAULT_CHARSET;
      std::wcsncpy(lf.lfFaceName, kFaces[i], LF_FACESIZE - 1);
      bool found = false;
      EnumFontFamiliesExW(screen, &lf, face_found, reinterpret_cast<LPARAM>(&found), 0);
      if (found) {
        chosen = {os::narrow(kFaces[i], std::wcslen(kFaces[i])), i == 0};
        break;
      }
    }
    ReleaseDC(nullptr, screen);
  }
  return chosen;
}

bool create_notice_window() {
  declare_dpi_awareness();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DROPSHADOW;
  wc.lpfnWndProc = notice_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClassName;
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  HWND w = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kClassName, L"Velmir",
                           WS_POPUP, 0, 0, ui::kNoticeWidth, ui::kNoticeCollapsedHeight, nullptr, nullptr,
                           instance, nullptr);
  if (w == nullptr) return false;
  set_region(w, ui::kNoticeCollapsedHeight);
  std::lock_guard lock(g_window_lock);
  g_window = w;
  return true;
}

void show_notice(const ui::Notice& notice) {
  {
    std::lock_guard lock(g_state_lock);
    const std::optional<ui::Notice> showing =
        g_card_up && g_state ? std::optional(g_state->notice) : std::nullopt;
    if (!ui::replaces_card(showing, notice)) return;
    CardState s;
    s.notice = notice;
    s.buttons = ui::layout_buttons(notice.variant, false, !notice.detail.empty(), ui::kNoticeCollapsedHeight,
                                   storage::block_action(os::process_env()), notice.can_redact,
                                   notice.can_override);
    g_state = std::move(s);
    g_card_up = true;
  }
  if (HWND w = window()) PostMessageW(w, kNoticeShowMessage, 0, 0);
}

void hide_notice() {
  {
    // Called on most keys in a watched composer: with no card up there is nothing to
    // hide, and the message would cost a trip to the window system per key.
    std::lock_guard lock(g_state_lock);
    if (!std::exchange(g_card_up, false)) return;
  }
  if (HWND w = window()) PostMessageW(w, kNoticeHideMessage, 0, 0);
}

void set_choice_handler(std::function<void(int)> handler) {
  std::function<void(int)> previous;
  std::lock_guard lock(g_handler_lock);
  previous = std::exchange(g_choice_handler, std::move(handler));
}

void set_composer_work_handler(std::function<void()> handler) {
  std::lock_guard lock(g_work_lock);
  g_composer_work = std::move(handler);
}

surfaces::WindowHandle notice_window() { return reinterpret_cast<surfaces::WindowHandle>(window()); }

surfaces::WindowHandle block_owner_window() { return g_block_owner.load(); }

bool notice_shown() { return g_shown.load(); }

std::chrono::nanoseconds last_notice_paint_time() { return std::chrono::nanoseconds(g_paint_ns.load()); }

}  // namespace velmir::desktop
