#include "desktop/presence.h"

#include <windows.h>
#include <dwmapi.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "desktop/enum_windows.h"
#include "desktop/reading_settings.h"
#include "desktop/screen_win.h"
#include "desktop/ui_language.h"
#include "os/env.h"
#include "os/open_url.h"
#include "os/wide_win.h"
#include "os/win/gdi.h"
#include "storage/switches.h"
#include "ui/palette.h"
#include "ui/strings.h"

namespace velmir::desktop {

namespace {

using os::win::SelectedObject;
using ui::scale_px;

constexpr UINT_PTR kControllerTimer = 7;
// An unchanged list is still applied this often, for windows that came over a target
// without the foreground changing.
constexpr auto kUnchangedRefresh = std::chrono::seconds(2);
// Asking Windows for the displays per badge cost two monitor queries a target on every
// step, most of the step's time: they are kept this long at most.
constexpr auto kMonitorRefresh = std::chrono::seconds(5);

// The controller whose badges the location events move. A WinEvent callback gets no
// context of its own; the events arrive on the main thread, which set this in create().
PresenceController* g_location_owner = nullptr;

HWND hwnd_of(surfaces::WindowHandle w) { return reinterpret_cast<HWND>(w); }

ui::Point centre_of(const ui::Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// The work area of the display holding the target's centre, else the primary display's.
std::optional<ui::Rect> work_area_containing(const std::vector<ui::Monitor>& displays, const ui::Rect& target) {
  const ui::Monitor* m = ui::monitor_holding(displays, centre_of(target));
  if (m == nullptr) m = ui::primary_monitor(displays);
  if (m == nullptr) return std::nullopt;
  return m->work;
}

unsigned dpi_of(const std::vector<ui::Monitor>& displays, const ui::Rect& target) {
  const ui::Monitor* m = ui::monitor_nearest(displays, centre_of(target));
  return m != nullptr ? m->dpi : ui::kBaseDpi;
}

void set_badge_region(HWND w, bool compact, unsigned dpi) {
  os::win::unique_hrgn rgn(
      compact ? CreateEllipticRgn(0, 0, scale_px(56, dpi) + 1, scale_px(56, dpi) + 1)
              : CreateRoundRectRgn(0, 0, scale_px(50, dpi) + 1, scale_px(206, dpi) + 1, scale_px(12, dpi),
                                   scale_px(12, dpi)));
  if (rgn && SetWindowRgn(w, rgn.get(), TRUE) != 0) (void)rgn.release();
}

// Visible top-level windows of other processes with a non-empty rectangle, top first, down
// to the lowest of `targets`: a window below every target covers none of them. Each window
// looked at costs calls into the window server, so the walk stops there.
std::vector<ui::StackedWindow> window_stack(const std::vector<ui::MarkerTarget>& targets) {
  const DWORD self = GetCurrentProcessId();
  std::vector<HWND> unseen;
  std::vector<ui::StackedWindow> out;
  for (const ui::MarkerTarget& t : targets) unseen.push_back(hwnd_of(t.window));
  enum_windows([&](HWND w) {
    const auto target = std::find(unseen.begin(), unseen.end(), w);
    const bool is_target = target != unseen.end();
    if (is_target) unseen.erase(target);
    // false ends the walk: this window was the last target not yet passed.
    const bool more = !(is_target && unseen.empty());
    if (!IsWindowVisible(w)) return more;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == self) return more;
    RECT r;
    if (!GetWindowRect(w, &r) || r.right <= r.left || r.bottom <= r.top) return more;
    out.push_back({reinterpret_cast<surfaces::WindowHandle>(w), to_rect(r)});
    return more;
  });
  return out;
}

std::optional<bool> cloaked(surfaces::WindowHandle w) {
  DWORD value = 0;
  if (FAILED(DwmGetWindowAttribute(hwnd_of(w), DWMWA_CLOAKED, &value, sizeof value))) return std::nullopt;
  return value != 0;
}

// The badge's colours and words as they stand now: a theme or a language switched while a
// badge is up shows at its next paint.
struct BadgeLook {
  ui::BadgePalette palette;
  std::wstring text;
};
BadgeLook badge_look() {
  return {ui::badge_palette(high_contrast_colours()), os::wide(ui::text(ui_language(), ui::Text::BadgeActive))};
}

void fill_ellipse(HDC dc, COLORREF colour, int l, int t, int r, int b) {
  os::win::unique_hbrush brush(CreateSolidBrush(colour));
  SelectedObject sb(dc, brush.get());
  SelectedObject sp(dc, GetStockObject(NULL_PEN));
  Ellipse(dc, l, t, r, b);
}

void paint_tab(HDC dc, unsigned dpi, const BadgeLook& look) {
  auto s = [dpi](int v) { return scale_px(v, dpi); };
  const ui::BadgePalette& pal = look.palette;
  {
    os::win::unique_hrgn shape(CreateRoundRectRgn(0, 0, s(50), s(206), s(12), s(12)));
    os::win::unique_hbrush fill(CreateSolidBrush(colorref(pal.fill)));
    if (shape) FillRgn(dc, shape.get(), fill.get());
    if (shape && pal.framed) {
      os::win::unique_hbrush frame(CreateSolidBrush(colorref(pal.frame)));
      FrameRgn(dc, shape.get(), frame.get(), std::max(1, s(1)), std::max(1, s(1)));
    }
  }
  fill_ellipse(dc, colorref(pal.mark_back), s(2), s(10), s(36) + 1, s(44) + 1);
  draw_brand(dc, RECT{s(6), s(18), s(6 + 26), s(18 + 17)});
  {
    os::win::unique_hbrush dot(CreateSolidBrush(colorref(pal.dot)));
    os::win::unique_hrgn shape(CreateRoundRectRgn(s(16), s(187), s(22), s(193), s(6), s(6)));
    if (shape) FillRgn(dc, shape.get(), dot.get());
  }
  LOGFONTW lf{};
  lf.lfHeight = -s(13);  // character height
  lf.lfWeight = FW_BOLD;
  lf.lfEscapement = 900;
  lf.lfOrientation = 900;
  lf.lfCharSet = DEFAULT_CHARSET;
  const auto make = [&lf]() {
    os::win::unique_hfont font;
    for (const wchar_t* face : {L"Segoe UI Variable Text", L"Segoe UI", L"Tahoma"}) {
      std::wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
      font.reset(CreateFontIndirectW(&lf));
      if (font) break;
    }
    return font;
  };
  os::win::unique_hfont font = make();
  const int len = static_cast<int>(look.text.size());
  // The words run up from y = 176 to the mark's circle: a longer translation gets a
  // smaller font rather than running into the mark.
  const int room = s(176 - 48);
  SIZE extent{};
  {
    SelectedObject f(dc, font ? static_cast<HGDIOBJ>(font.get()) : GetStockObject(DEFAULT_GUI_FONT));
    GetTextExtentPoint32W(dc, look.text.c_str(), len, &extent);
  }
  if (extent.cx > room && extent.cx > 0) {
    lf.lfHeight = -std::max(s(8), static_cast<int>(static_cast<long long>(s(13)) * room / extent.cx));
    font = make();
  }
  SelectedObject f(dc, font ? static_cast<HGDIOBJ>(font.get()) : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colorref(pal.text));
  TextOutW(dc, s(13), s(176), look.text.c_str(), len);
}

void paint_round(HDC dc, unsigned dpi, const BadgeLook& look) {
  auto s = [dpi](int v) { return scale_px(v, dpi); };
  fill_ellipse(dc, colorref(look.palette.ring), 0, 0, s(56) + 1, s(56) + 1);
  fill_ellipse(dc, colorref(look.palette.mark_back), s(2), s(2), s(54) + 1, s(54) + 1);
  draw_brand(dc, RECT{s(7), s(14), s(7 + 42), s(14 + 27)});
}

}  // namespace

// One badge: its window, where it stands and how it looks. Lives on the main thread.
class PresenceController::Badge final : public PresenceWindow {
 public:
  explicit Badge(PresenceController& owner) : owner_(owner) {}

  bool create() {
    WNDCLASSEXW wc{};
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kPresenceClass;
    return WindowOwner::create(wc, WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"Velmir", WS_POPUP, 0, 0,
                               56, 56);
  }

  LRESULT handle(HWND w, UINT msg, WPARAM wp, LPARAM lp) override {
    VELMIR_CHECK_THREAD(window_thread_);
    switch (msg) {
      case WM_SETTINGCHANGE:
      case WM_SYSCOLORCHANGE:
        InvalidateRect(w, nullptr, FALSE);  // a high-contrast theme switched
        [[fallthrough]];
      case WM_DISPLAYCHANGE:
      case WM_DPICHANGED:
        if (msg != WM_SYSCOLORCHANGE) owner_.forget_monitors();
        break;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        if (dc == nullptr) return 0;
        const BadgeLook look = badge_look();
        if (compact) paint_round(dc, dpi, look);
        else paint_tab(dc, dpi, look);
        EndPaint(w, &ps);
        return 0;
      }
      case WM_ERASEBKGND:
        return 1;
      case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
      case WM_SETCURSOR:
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      case WM_LBUTTONUP:
        // open_url opens only a web address: a path or a program name in the variable
        // would otherwise be run by the shell on a click.
        (void)os::open_url(storage::console_base_url(os::process_env()));
        return 0;
      default:
        break;
    }
    return DefWindowProcW(w, msg, wp, lp);
  }

  std::string label;
  os::win::unique_hwineventhook hook;
  bool placed = false;
  int x = 0, y = 0;
  bool compact = false;
  bool shown = false;
  unsigned dpi = ui::kBaseDpi;

 private:
  PresenceController& owner_;
};

PresenceController::PresenceController(const judgement::PolicyStore* policy) : policy_(policy) {}

PresenceController::~PresenceController() {
  VELMIR_CHECK_THREAD(window_thread_);
  if (g_location_owner == this) g_location_owner = nullptr;
  badges_.clear();
}

bool PresenceController::shown_by_policy() const {
  return storage::presence_indicator_enabled(os::process_env(), policy_ == nullptr || policy_->presence_indicator());
}

void PresenceController::remove_badge(Badges::iterator it) { badges_.erase(it); }

void PresenceController::forget_monitors() {
  VELMIR_CHECK_THREAD(window_thread_);
  monitors_read_.reset();
}

std::vector<ui::Monitor> PresenceController::monitors() {
  VELMIR_CHECK_THREAD(window_thread_);
  const auto now = std::chrono::steady_clock::now();
  if (!monitors_read_ || now - *monitors_read_ > kMonitorRefresh || monitors_.empty()) {
    monitors_ = read_monitors();
    monitors_read_ = now;
  }
  return monitors_;
}

void PresenceController::target_moved(HWND target) {
  VELMIR_CHECK_THREAD(window_thread_);
  auto it = badges_.find(target);
  if (it == badges_.end() || it->second->hwnd() == nullptr) return;
  const std::optional<ui::Rect> r = window_rect(target);
  if (!r || !ui::badge_target_usable(*r, it->second->dpi)) return;
  Badge& b = *it->second;
  const ui::Rect at = ui::badge_rect(*r, b.compact, work_area_containing(monitors(), *r), b.dpi);
  if (b.placed && at.left == b.x && at.top == b.y) return;
  b.placed = true;
  b.x = at.left;
  b.y = at.top;
  SetWindowPos(b.hwnd(), HWND_TOPMOST, at.left, at.top, at.width(), at.height(), SWP_NOACTIVATE);
}

void CALLBACK PresenceController::location_changed(HWINEVENTHOOK, DWORD, HWND target, LONG object, LONG, DWORD,
                                                   DWORD) noexcept {
  try {
    if (object != OBJID_WINDOW || target == nullptr || g_location_owner == nullptr) return;
    g_location_owner->target_moved(target);
  } catch (...) {
  }
}

void PresenceController::on_tick() {
  VELMIR_CHECK_THREAD(window_thread_);
  std::optional<std::vector<ui::MarkerTarget>> taken;
  {
    std::lock_guard lock(pending_lock_);
    taken.swap(pending_);
  }
  HWND fg = GetForegroundWindow();
  const bool foreground_changed = fg != last_foreground_;
  last_foreground_ = fg;
  if (taken) {
    apply(*taken);
    current_ = std::move(*taken);
  } else if (foreground_changed) {
    const std::vector<ui::MarkerTarget> copy = current_;
    apply(copy);
  }
}

LRESULT PresenceController::handle(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  VELMIR_CHECK_THREAD(window_thread_);
  switch (msg) {
    case WM_TIMER:
      if (wp == kControllerTimer) on_tick();
      return 0;
    case WM_DISPLAYCHANGE:
    case WM_SETTINGCHANGE:
    case WM_DPICHANGED:
      forget_monitors();
      break;
    case WM_PAINT: {
      // Never shown; the paint is only acknowledged.
      PAINTSTRUCT ps;
      if (BeginPaint(w, &ps) != nullptr) EndPaint(w, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    default:
      break;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

bool PresenceController::create() {
  declare_dpi_awareness();
  WNDCLASSEXW wc{};
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kPresenceClass;
  if (hwnd() != nullptr) return true;
  if (!WindowOwner::create(wc, WS_EX_TOOLWINDOW, L"Velmir controller", WS_POPUP, 0, 0, 0, 0)) return false;
  g_location_owner = this;
  SetTimer(hwnd(), kControllerTimer, 50, nullptr);
  return true;
}

void PresenceController::post(std::vector<ui::MarkerTarget> targets) {
  // Applying a list walks the window stack on the main thread, which also runs the hooks:
  // the composer watch's passes repeat the same list most of the time.
  const bool shown = shown_by_policy();
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(pending_lock_);
  if (targets == last_posted_ && shown == last_shown_ && now - last_post_time_ < kUnchangedRefresh) return;
  last_posted_ = targets;
  last_shown_ = shown;
  last_post_time_ = now;
  pending_ = std::move(targets);
}

void PresenceController::apply(const std::vector<ui::MarkerTarget>& targets) {
  VELMIR_CHECK_THREAD(window_thread_);
  const auto started = std::chrono::steady_clock::now();
  if (!shown_by_policy()) {
    badges_.clear();
    return;
  }
  const std::vector<ui::StackedWindow> stack = window_stack(targets);
  const std::vector<ui::Monitor> displays = monitors();
  for (auto it = badges_.begin(); it != badges_.end();) {
    const bool listed = std::any_of(targets.begin(), targets.end(), [&](const ui::MarkerTarget& t) {
      return hwnd_of(t.window) == it->first;
    });
    auto next = std::next(it);
    if (!listed) remove_badge(it);
    it = next;
  }
  for (const ui::MarkerTarget& t : targets) {
    HWND target = hwnd_of(t.window);
    const unsigned dpi = dpi_of(displays, t.rect);
    auto it = badges_.find(target);
    if (!ui::badge_target_usable(t.rect, dpi)) {
      if (it != badges_.end()) remove_badge(it);
      continue;
    }
    if (it == badges_.end()) {
      auto b = std::make_unique<Badge>(*this);
      b->compact = t.compact;
      b->dpi = dpi;
      if (b->create()) {
        DWORD pid = 0;
        const DWORD tid = GetWindowThreadProcessId(target, &pid);
        b->hook.reset(SetWinEventHook(EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_LOCATIONCHANGE, nullptr,
                                      location_changed, pid, tid, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS));
      }
      it = badges_.emplace(target, std::move(b)).first;
    }
    Badge& b = *it->second;
    const HWND window = b.hwnd();
    if (window == nullptr) continue;
    bool repaint = false;
    if (b.label != t.label) {
      b.label = t.label;
      repaint = true;
    }
    const bool form_changed = b.compact != t.compact || b.dpi != dpi;
    if (form_changed) repaint = true;
    b.compact = t.compact;
    b.dpi = dpi;
    const ui::Rect at = ui::badge_rect(t.rect, t.compact, work_area_containing(displays, t.rect), dpi);
    const bool visible = ui::badge_uncovered(stack, t.window, at, cloaked);
    const bool moved = !b.placed || at.left != b.x || at.top != b.y;
    if (visible && (moved || form_changed || !b.shown)) {
      SetWindowPos(window, HWND_TOPMOST, at.left, at.top, at.width(), at.height(), SWP_NOACTIVATE);
      set_badge_region(window, b.compact, dpi);
    }
    b.placed = true;
    b.x = at.left;
    b.y = at.top;
    if (repaint) InvalidateRect(window, nullptr, FALSE);
    if (visible != b.shown) {
      ShowWindow(window, visible ? SW_SHOWNOACTIVATE : SW_HIDE);
      b.shown = visible;
    }
  }
  step_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
}

std::vector<surfaces::WindowHandle> PresenceController::shown_badges() const {
  VELMIR_CHECK_THREAD(window_thread_);
  std::vector<surfaces::WindowHandle> out;
  for (const auto& [target, b] : badges_) {
    if (b->shown) out.push_back(reinterpret_cast<surfaces::WindowHandle>(target));
  }
  return out;
}

}  // namespace velmir::desktop
