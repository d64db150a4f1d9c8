#include "desktop/notice_window.h"

#include <windows.h>
#include <oleacc.h>
#include <objbase.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "desktop/reading_settings.h"
#include "desktop/screen_win.h"
#include "desktop/ui_language.h"
#include "os/env.h"
#include "os/wide_win.h"
#include "os/win/gdi.h"
#include "os/win/handles.h"
#include "storage/switches.h"
#include "ui/card_layout.h"
#include "ui/notice_card.h"
#include "ui/strings.h"

namespace velmir::desktop {

namespace {

using ui::scale_px;

constexpr UINT_PTR kHideTimer = 1;

// Screen readers hear a block as an alert; any other card announces itself by showing.
// Its name and description come from the card's own IAccessible.
void announce(HWND w, const ui::Notice& n) {
  NotifyWinEvent(n.variant == ui::NoticeVariant::NotSent ? EVENT_SYSTEM_ALERT : EVENT_OBJECT_SHOW, w,
                 OBJID_CLIENT, CHILDID_SELF);
}

// The reach key as a reader is told it.
constexpr char kReachKeyName[] = "Windows+Alt+V";

}  // namespace

void NoticeCard::redraw(HWND w) {
  ++content_;
  InvalidateRect(w, nullptr, FALSE);
}

void NoticeCard::set_region(HWND w, std::int32_t height96) {
  VELMIR_CHECK_THREAD(window_thread_);
  const int width = scale_px(ui::kNoticeWidth, dpi_);
  const int height = scale_px(height96, dpi_);
  const int corner = scale_px(20, dpi_);
  os::win::unique_hrgn rgn(CreateRoundRectRgn(0, 0, width + 1, height + 1, corner, corner));
  // Without a region the card stays rectangular; once set, the system owns the region.
  if (rgn && SetWindowRgn(w, rgn.get(), TRUE) != 0) (void)rgn.release();
}

void NoticeCard::hide_card(HWND w) {
  KillTimer(w, kHideTimer);
  ShowWindow(w, SW_HIDE);
  shown_ = false;
  hold_reach_key(w, false);
  std::lock_guard lock(state_lock_);
  card_up_ = false;
  if (state_) state_->focus.reset();
}

void NoticeCard::start_hide_timer(HWND w, std::optional<std::chrono::milliseconds> delay) {
  KillTimer(w, kHideTimer);
  if (delay) SetTimer(w, kHideTimer, static_cast<UINT>(delay->count()), nullptr);
}

void NoticeCard::lay_out(CardState& s) {
  // Measured with the fonts the card draws with, at the monitor's scale.
  s.texts = ui::card_texts(s.notice, s.language, s.expanded, storage::block_action(os::process_env()));
  s.layout = ui::layout_card(
      s.texts,
      [this](std::string_view text, ui::CardFont font, std::int32_t wrap) {
        return painter_.measure(text, font, wrap, dpi_);
      },
      height_limit_);
  s.buttons = s.layout.buttons;
  s.height = s.layout.height;
  s.hover.reset();
  if (s.focus && *s.focus >= s.buttons.size()) s.focus.reset();
}

void NoticeCard::on_show(HWND w) {
  VELMIR_CHECK_THREAD(window_thread_);
  ++content_;  // before anything here can let a paint through
  HWND fg = GetForegroundWindow();
  ui::Placement where;
  if (fg != nullptr && fg != w) {
    where.foreground = window_rect(fg);
    where.work_area = work_area_near(fg);
  }
  where.primary_screen = primary_screen();
  dpi_ = where.foreground ? window_dpi(fg) : monitor_dpi(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY));
  if (dpi_override_) dpi_ = *dpi_override_;
  where.dpi = dpi_;
  const ui::Rect screen = where.work_area.value_or(where.primary_screen);
  height_limit_ = ui::card_height_limit(ui::unscale_px(screen.height(), dpi_));
  high_contrast_ = read_contrast();
  painter_.set_text_scale(text_scale_percent());
  painter_.choose_face();
  std::optional<ui::Notice> content;
  std::int32_t height = ui::kNoticeCollapsedHeight;
  bool has_buttons = false;
  {
    std::lock_guard lock(state_lock_);
    if (state_) {
      lay_out(*state_);
      content = state_->notice;
      height = state_->height;
      has_buttons = !state_->buttons.empty();
    }
  }
  const ui::Point at = ui::notice_origin(where, height);
  SetWindowPos(w, HWND_TOPMOST, at.x, at.y, scale_px(ui::kNoticeWidth, dpi_), scale_px(height, dpi_),
               SWP_NOACTIVATE);
  set_region(w, height);
  ShowWindow(w, SW_SHOWNOACTIVATE);
  shown_ = true;
  hold_reach_key(w, has_buttons);
  const bool block = content && content->variant == ui::NoticeVariant::NotSent;
  block_owner_ = block && fg != w ? reinterpret_cast<surfaces::WindowHandle>(fg) : 0;
  start_hide_timer(w, ui::auto_hide_delay(content ? std::optional(content->variant) : std::nullopt));
  redraw(w);
  if (content) announce(w, *content);
}

void NoticeCard::resize_card(HWND w, bool expand) {
  VELMIR_CHECK_THREAD(window_thread_);
  std::int32_t height;
  {
    std::lock_guard lock(state_lock_);
    if (!state_) return;
    state_->expanded = expand;
    lay_out(*state_);
    ++buttons_serial_;
    height = state_->height;
  }
  const std::optional<ui::Rect> old = window_rect(w);
  ui::Placement where;
  where.primary_screen = primary_screen();
  where.dpi = dpi_;
  if (old) {
    where.work_area = work_area_at(POINT{(old->left + old->right) / 2, (old->top + old->bottom) / 2});
  } else if (HWND fg = GetForegroundWindow(); fg != nullptr && fg != w) {
    where.foreground = window_rect(fg);
    where.work_area = work_area_near(fg);
  }
  const ui::Point at = ui::resized_origin(old, where, height);
  SetWindowPos(w, HWND_TOPMOST, at.x, at.y, scale_px(ui::kNoticeWidth, dpi_), scale_px(height, dpi_),
               SWP_NOACTIVATE);
  set_region(w, height);
  // An expanded card stays until the user acts; a collapsed one goes 6 s later.
  start_hide_timer(w, expand ? std::nullopt : std::optional(ui::kCollapseHideDelay));
  redraw(w);
}

// How a keyboard user reaches the card: by a key, never by the card taking the focus. Most
// cards are for information while the person goes on typing, and a block's own promise is
// "press Enter again to send anyway": a card that took the focus would turn that Enter
// into a press of its first button. So while a card with buttons is up, Windows+Alt+V
// (announced with the card) moves the focus onto its buttons; Tab and the arrows move
// between them, Enter or Space presses one, Escape gives the focus back. The key is held
// only while such a card is up, so it takes nothing from other programs the rest of the time.
void NoticeCard::hold_reach_key(HWND w, bool hold) {
  if (hold == hotkey_) return;
  if (hold) {
    hotkey_ = RegisterHotKey(w, 1, kReachModifiers | MOD_NOREPEAT, kReachKey) != FALSE;
  } else {
    UnregisterHotKey(w, 1);
    hotkey_ = false;
  }
}

void NoticeCard::set_focus_index(HWND w, std::optional<std::size_t> focus) {
  {
    std::lock_guard lock(state_lock_);
    if (!state_) return;
    state_->focus = focus;
  }
  redraw(w);
  // Screen readers follow the focus through this event (children count from 1).
  if (focus) NotifyWinEvent(EVENT_OBJECT_FOCUS, w, OBJID_CLIENT, static_cast<LONG>(*focus + 1));
}

void NoticeCard::give_focus_back() {
  VELMIR_CHECK_THREAD(window_thread_);
  if (return_focus_ != nullptr) SetForegroundWindow(return_focus_);
  return_focus_ = nullptr;
}

void NoticeCard::choose(HWND w, int code, bool give_back) {
  hide_card(w);
  // A choice made from the keyboard: the application gets its focus back first, so that
  // the synthetic input reaches its composer.
  if (give_back) give_focus_back();
  return_focus_ = nullptr;
  std::lock_guard lock(handler_lock_);
  if (choice_handler_) choice_handler_(code);
}

void NoticeCard::press(HWND w, ui::NoticeAction action, bool from_keyboard) {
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
      if (from_keyboard) give_focus_back();
      return_focus_ = nullptr;
      return;
  }
}

std::optional<ui::NoticeAction> NoticeCard::action_at(POINT p) {
  std::lock_guard lock(state_lock_);
  if (!state_) return std::nullopt;
  auto i = ui::button_at(state_->buttons, {p.x, p.y}, dpi_);
  if (!i) return std::nullopt;
  return state_->buttons[*i].action;
}

void NoticeCard::on_paint(HWND w) {
  VELMIR_CHECK_THREAD(window_thread_);
  const auto started = std::chrono::steady_clock::now();
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  if (dc == nullptr) return;
  RECT client;
  if (!GetClientRect(w, &client)) {
    client = {0, 0, scale_px(ui::kNoticeWidth, dpi_), scale_px(ui::kNoticeCollapsedHeight, dpi_)};
  }
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  painter_.paint(dc, width, height, content_.load(), [&](HDC into) {
    // Paint holds the state lock throughout, as the content may change under it otherwise.
    std::lock_guard lock(state_lock_);
    painter_.draw_card(into, width, height, state_ ? &*state_ : nullptr, dpi_, high_contrast_);
  });
  EndPaint(w, &ps);
  paint_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
}

void NoticeCard::on_mouse_move(HWND w, POINT p) {
  bool changed = false;
  {
    std::lock_guard lock(state_lock_);
    if (!state_) return;
    auto hover = ui::button_at(state_->buttons, {p.x, p.y}, dpi_);
    if (hover != state_->hover) {
      state_->hover = hover;
      changed = true;
    }
  }
  if (changed) redraw(w);
}

void NoticeCard::on_key(HWND w, WPARAM vk) {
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
    std::lock_guard lock(state_lock_);
    if (!state_) return;
    r = ui::card_key(key, state_->focus, state_->buttons);
  }
  set_focus_index(w, r.focus);
  if (r.press) {
    press(w, *r.press, true);
  } else if (r.leave) {
    give_focus_back();
  }
}

LRESULT NoticeCard::handle(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  VELMIR_CHECK_THREAD(window_thread_);
  switch (msg) {
    case kNoticeShowMessage:
      on_show(w);
      return 0;
    case kNoticeHideMessage:
      hide_card(w);
      return 0;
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
      if (fg != w) return_focus_ = fg;
      return MA_ACTIVATE;
    }
    case WM_SETFOCUS: {
      std::optional<std::size_t> focus;
      {
        std::lock_guard lock(state_lock_);
        if (state_) focus = state_->focus ? state_->focus : state_->buttons.empty() ? std::nullopt : std::optional<std::size_t>(0);
      }
      set_focus_index(w, focus);
      return 0;
    }
    case WM_KILLFOCUS: {
      {
        std::lock_guard lock(state_lock_);
        if (state_) state_->focus.reset();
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
    case WM_GETOBJECT:
      return on_get_object(wp, lp);
    case kNoticeAccessiblePress: {
      // A screen reader's press, for the content it saw; a card changed meanwhile ignores it.
      std::optional<ui::NoticeAction> action;
      {
        std::lock_guard lock(state_lock_);
        if (shown_ && state_ && static_cast<std::uint64_t>(lp) == buttons_serial_.load() &&
            wp < state_->buttons.size()) {
          action = state_->buttons[wp].action;
        }
      }
      if (action) press(w, *action, true);
      return 0;
    }
    case WM_HOTKEY:
      // The reach key: the keyboard goes to the card's buttons, and Escape brings it back.
      if (shown_) {
        HWND fg = GetForegroundWindow();
        if (fg != w) return_focus_ = fg;
        SetForegroundWindow(w);
        SetFocus(w);
      }
      return 0;
    case WM_SETTINGCHANGE:
    case WM_SYSCOLORCHANGE:
    case WM_THEMECHANGED:
      // A high-contrast theme switched on or off while the card is up: repaint in it now.
      high_contrast_ = read_contrast();
      redraw(w);
      break;
    default:
      break;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

NoticeCard::~NoticeCard() {
  // A screen reader may hold the object longer than the card lives.
  detach_card_accessible(accessible_.Get());
  if (hotkey_ && hwnd() != nullptr) UnregisterHotKey(hwnd(), 1);
}

LRESULT NoticeCard::on_get_object(WPARAM wp, LPARAM lp) {
  if (static_cast<LONG>(lp) != static_cast<LONG>(OBJID_CLIENT)) return DefWindowProcW(hwnd(), WM_GETOBJECT, wp, lp);
  if (!accessible_) {
    if (!com_) com_ = std::make_unique<os::win::ComApartment>(COINIT_APARTMENTTHREADED);
    accessible_ = make_card_accessible(*this);
    if (!accessible_) return DefWindowProcW(hwnd(), WM_GETOBJECT, wp, lp);
  }
  return LresultFromObject(IID_IAccessible, wp, accessible_.Get());
}

CardAccessView NoticeCard::access_view() {
  VELMIR_CHECK_THREAD(window_thread_);
  CardAccessView v;
  HWND w = hwnd();
  v.shown = shown_.load();
  v.has_focus = w != nullptr && GetFocus() == w;
  v.generation = buttons_serial_.load();
  POINT origin{0, 0};
  if (w != nullptr) ClientToScreen(w, &origin);
  std::lock_guard lock(state_lock_);
  if (!state_) return v;
  const CardState& s = *state_;
  v.alert = s.notice.variant == ui::NoticeVariant::NotSent;
  v.name = ui::heading_text(s.language, s.notice.variant);
  v.description = ui::notice_accessible_description(s.notice);
  v.press = ui::text(s.language, ui::Text::ActionPress);
  if (hotkey_ && !s.buttons.empty()) {
    v.shortcut = kReachKeyName;
    v.description += "\n" + ui::format_text(s.language, ui::Text::KeyboardHint, {kReachKeyName});
  }
  for (std::size_t i = 0; i < s.buttons.size(); ++i) {
    const ui::NoticeButton& b = s.buttons[i];
    RECT r = to_win(ui::scale_rect(b.rect, dpi_));
    OffsetRect(&r, origin.x, origin.y);
    v.buttons.push_back({b.label, r, b.primary, v.has_focus && s.focus == i, s.hover == i});
  }
  return v;
}

void NoticeCard::access_press(std::size_t index, std::uint64_t generation) {
  if (HWND w = hwnd()) PostMessageW(w, kNoticeAccessiblePress, index, static_cast<LPARAM>(generation));
}

bool NoticeCard::create() {
  declare_dpi_awareness();
  WNDCLASSEXW wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DROPSHADOW;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kNoticeClass;
  if (!WindowOwner::create(wc, WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"Velmir", WS_POPUP, 0, 0,
                           ui::kNoticeWidth, ui::kNoticeCollapsedHeight)) {
    return false;
  }
  set_region(hwnd(), ui::kNoticeCollapsedHeight);
  // Read once: Windows applies a new display language at the next sign-in, and show() may
  // run on the hook thread, which reads no settings.
  language_ = ui_language();
  window_ = reinterpret_cast<surfaces::WindowHandle>(hwnd());
  return true;
}

void NoticeCard::show(const ui::Notice& notice) {
  const ui::Language language = language_.load();
  {
    std::lock_guard lock(state_lock_);
    const std::optional<ui::Notice> showing = card_up_ && state_ ? std::optional(state_->notice) : std::nullopt;
    if (!ui::replaces_card(showing, notice)) return;
    CardState s;
    s.notice = ui::localize_notice(notice, language);
    s.language = language;
    // Laid out for real by the window once it knows its monitor; until then the one-line
    // places, so that a click in between finds its button.
    s.texts = ui::card_texts(s.notice, language, false, storage::block_action(os::process_env()));
    s.buttons = ui::layout_buttons(notice.variant, false, !notice.detail.empty(), ui::kNoticeCollapsedHeight,
                                   storage::block_action(os::process_env()), notice.can_redact,
                                   notice.can_override);
    for (std::size_t i = 0; i < s.buttons.size() && i < s.texts.buttons.size(); ++i) {
      s.buttons[i].label = s.texts.buttons[i].label;
    }
    s.layout.buttons = s.buttons;
    state_ = std::move(s);
    ++buttons_serial_;
    card_up_ = true;
  }
  if (HWND w = reinterpret_cast<HWND>(window())) PostMessageW(w, kNoticeShowMessage, 0, 0);
}

void NoticeCard::hide() {
  {
    // Called on most keys in a watched composer: with no card up there is nothing to
    // hide, and the message would cost a trip to the window system per key.
    std::lock_guard lock(state_lock_);
    if (!std::exchange(card_up_, false)) return;
  }
  if (HWND w = reinterpret_cast<HWND>(window())) PostMessageW(w, kNoticeHideMessage, 0, 0);
}

void NoticeCard::set_choice_handler(std::function<void(int)> handler) {
  std::function<void(int)> previous;
  std::lock_guard lock(handler_lock_);
  previous = std::exchange(choice_handler_, std::move(handler));
}

}  // namespace velmir::desktop
