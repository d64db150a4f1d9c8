#include "desktop/notice_window.h"

#include <windows.h>
#include <oleacc.h>
#include <objbase.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "desktop/screen_win.h"
#include "os/env.h"
#include "os/wide_win.h"
#include "os/win/gdi.h"
#include "os/win/handles.h"
#include "storage/switches.h"
#include "ui/notice_card.h"

namespace velmir::desktop {

namespace {

using ui::scale_px;

constexpr UINT_PTR kHideTimer = 1;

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
  std::lock_guard lock(state_lock_);
  card_up_ = false;
  if (state_) state_->focus.reset();
}

void NoticeCard::start_hide_timer(HWND w, std::optional<std::chrono::milliseconds> delay) {
  KillTimer(w, kHideTimer);
  if (delay) SetTimer(w, kHideTimer, static_cast<UINT>(delay->count()), nullptr);
}

void NoticeCard::on_show(HWND w) {
  VELMIR_CHECK_THREAD(window_thread_);
  ++content_;  // before anything here can let a paint through
  std::optional<ui::Notice> content;
  {
    std::lock_guard lock(state_lock_);
    if (state_) content = state_->notice;
  }
  HWND fg = GetForegroundWindow();
  ui::Placement where;
  if (fg != nullptr && fg != w) {
    where.foreground = window_rect(fg);
    where.work_area = work_area_near(fg);
  }
  where.primary_screen = primary_screen();
  dpi_ = where.foreground ? window_dpi(fg) : monitor_dpi(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY));
  where.dpi = dpi_;
  painter_.choose_face();
  const ui::Point at = ui::notice_origin(where, ui::kNoticeCollapsedHeight);
  SetWindowPos(w, HWND_TOPMOST, at.x, at.y, scale_px(ui::kNoticeWidth, dpi_),
               scale_px(ui::kNoticeCollapsedHeight, dpi_), SWP_NOACTIVATE);
  set_region(w, ui::kNoticeCollapsedHeight);
  ShowWindow(w, SW_SHOWNOACTIVATE);
  shown_ = true;
  const bool block = content && content->variant == ui::NoticeVariant::NotSent;
  block_owner_ = block && fg != w ? reinterpret_cast<surfaces::WindowHandle>(fg) : 0;
  start_hide_timer(w, ui::auto_hide_delay(content ? std::optional(content->variant) : std::nullopt));
  redraw(w);
  if (content) annotate(w, *content);
}

void NoticeCard::resize_card(HWND w, bool expand) {
  VELMIR_CHECK_THREAD(window_thread_);
  std::int32_t height;
  {
    std::lock_guard lock(state_lock_);
    if (!state_) return;
    CardState& s = *state_;
    s.expanded = expand;
    const bool has_detail = !s.notice.detail.empty();
    s.height = ui::notice_height(expand, has_detail,
                                 expand && has_detail ? painter_.measure_detail(s.notice.detail, dpi_) : std::nullopt);
    s.buttons = ui::layout_buttons(s.notice.variant, s.expanded, has_detail, s.height,
                                   storage::block_action(os::process_env()), s.notice.can_redact,
                                   s.notice.can_override);
    s.hover.reset();
    height = s.height;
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
    painter_.draw_card(into, width, height, state_ ? &*state_ : nullptr, dpi_);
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
    state_->focus = r.focus;
  }
  redraw(w);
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
      {
        std::lock_guard lock(state_lock_);
        if (state_ && !state_->focus && !state_->buttons.empty()) state_->focus = 0;
      }
      redraw(w);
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
    default:
      break;
  }
  return DefWindowProcW(w, msg, wp, lp);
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
  window_ = reinterpret_cast<surfaces::WindowHandle>(hwnd());
  return true;
}

void NoticeCard::show(const ui::Notice& notice) {
  {
    std::lock_guard lock(state_lock_);
    const std::optional<ui::Notice> showing = card_up_ && state_ ? std::optional(state_->notice) : std::nullopt;
    if (!ui::replaces_card(showing, notice)) return;
    CardState s;
    s.notice = notice;
    s.buttons = ui::layout_buttons(notice.variant, false, !notice.detail.empty(), ui::kNoticeCollapsedHeight,
                                   storage::block_action(os::process_env()), notice.can_redact,
                                   notice.can_override);
    state_ = std::move(s);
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
