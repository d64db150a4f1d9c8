#include "desktop/presence.h"

#include <windows.h>
#include <dwmapi.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "desktop/screen_win.h"
#include "os/env.h"
#include "os/open_url.h"
#include "os/wide_win.h"
#include "os/win/gdi.h"
#include "storage/switches.h"

namespace velmir::desktop {

namespace {

using os::win::SelectedObject;
using ui::scale_px;

constexpr wchar_t kClassName[] = L"VelmirPresence";
constexpr UINT_PTR kControllerTimer = 7;

struct Badge {
  std::string label;
  HWND window = nullptr;
  HWINEVENTHOOK hook = nullptr;
  bool placed = false;
  int x = 0, y = 0;
  bool compact = false;
  bool shown = false;
  unsigned dpi = ui::kBaseDpi;
};

std::recursive_mutex g_badges_lock;
std::unordered_map<HWND, Badge> g_badges;

// The organisation's presence setting, as the policy fetch last stored it.
std::atomic<const judgement::PolicyStore*> g_policy{nullptr};
std::mutex g_pending_lock;
std::optional<std::vector<ui::MarkerTarget>> g_pending;
// What was last handed over, so an unchanged list costs the main thread nothing.
std::vector<ui::MarkerTarget> g_last_posted;
bool g_last_shown = false;
std::chrono::steady_clock::time_point g_last_post_time{};
// An unchanged list is still applied this often, for windows that came over a target
// without the foreground changing.
constexpr auto kUnchangedRefresh = std::chrono::seconds(2);

bool presence_shown() {
  const judgement::PolicyStore* policy = g_policy.load();
  return storage::presence_indicator_enabled(os::process_env(),
                                             policy == nullptr || policy->presence_indicator());
}

std::mutex g_current_lock;
std::vector<ui::MarkerTarget> g_current;

HWND g_controller = nullptr;     // main thread
HWND g_last_foreground = nullptr;  // main thread, the controller's previous tick
std::atomic<std::int64_t> g_step_ns{0};

HWND hwnd_of(surfaces::WindowHandle w) { return reinterpret_cast<HWND>(w); }

void remove_badge(std::unordered_map<HWND, Badge>::iterator it) {
  if (it->second.hook != nullptr) UnhookWinEvent(it->second.hook);
  if (it->second.window != nullptr) DestroyWindow(it->second.window);
  g_badges.erase(it);
}

// The displays, read again when Windows says that they or their work areas changed, and at
// least every few seconds. Asking Windows per badge cost two monitor queries a target on
// every step, most of the step's time.
std::mutex g_monitors_lock;
std::vector<ui::Monitor> g_monitors;
std::optional<std::chrono::steady_clock::time_point> g_monitors_read;
constexpr auto kMonitorRefresh = std::chrono::seconds(5);

void forget_monitors() {
  std::lock_guard lock(g_monitors_lock);
  g_monitors_read.reset();
}

std::vector<ui::Monitor> monitors() {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(g_monitors_lock);
  if (!g_monitors_read || now - *g_monitors_read > kMonitorRefresh || g_monitors.empty()) {
    g_monitors = read_monitors();
    g_monitors_read = now;
  }
  return g_monitors;
}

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

void CALLBACK location_changed(HWINEVENTHOOK, DWORD, HWND target, LONG object, LONG, DWORD, DWORD) noexcept {
  try {
    if (object != OBJID_WINDOW || target == nullptr) return;
    std::lock_guard lock(g_badges_lock);
    auto it = g_badges.find(target);
    if (it == g_badges.end() || it->second.window == nullptr) return;
    const std::optional<ui::Rect> r = window_rect(target);
    if (!r || !ui::badge_target_usable(*r, it->second.dpi)) return;
    Badge& b = it->second;
    const ui::Rect at = ui::badge_rect(*r, b.compact, work_area_containing(monitors(), *r), b.dpi);
    if (b.placed && at.left == b.x && at.top == b.y) return;
    b.placed = true;
    b.x = at.left;
    b.y = at.top;
    SetWindowPos(b.window, HWND_TOPMOST, at.left, at.top, at.width(), at.height(), SWP_NOACTIVATE);
  } catch (...) {
  }
}

// Visible top-level windows of other processes with a non-empty rectangle, top first, down
// to the lowest of `targets`: a window below every target covers none of them. Each window
// looked at costs calls into the window server, so the walk stops there.
std::vector<ui::StackedWindow> window_stack(const std::vector<ui::MarkerTarget>& targets) {
  struct Walk {
    DWORD self;
    std::vector<HWND> unseen;
    std::vector<ui::StackedWindow> out;
  } walk{GetCurrentProcessId(), {}, {}};
  for (const ui::MarkerTarget& t : targets) walk.unseen.push_back(hwnd_of(t.window));
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* walk = reinterpret_cast<Walk*>(p);
        const auto target = std::find(walk->unseen.begin(), walk->unseen.end(), w);
        const bool is_target = target != walk->unseen.end();
        if (is_target) walk->unseen.erase(target);
        // FALSE ends the walk: this window was the last target not yet passed.
        const BOOL more = is_target && walk->unseen.empty() ? FALSE : TRUE;
        if (!IsWindowVisible(w)) return more;
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == walk->self) return more;
        RECT r;
        if (!GetWindowRect(w, &r) || r.right <= r.left || r.bottom <= r.top) return more;
        walk->out.push_back({reinterpret_cast<surfaces::WindowHandle>(w), to_rect(r)});
        return more;
      },
      reinterpret_cast<LPARAM>(&walk));
  return walk.out;
}

std::optional<bool> cloaked(surfaces::WindowHandle w) {
  DWORD value = 0;
  if (FAILED(DwmGetWindowAttribute(hwnd_of(w), DWMWA_CLOAKED, &value, sizeof value))) return std::nullopt;
  return value != 0;
}

void paint_tab(HDC dc, unsigned dpi, const std::string&) {
  auto s = [dpi](int v) { return scale_px(v, dpi); };
  {
    os::win::unique_hbrush fill(CreateSolidBrush(RGB(0x10, 0x2A, 0x43)));
    os::win::unique_hrgn shape(CreateRoundRectRgn(0, 0, s(50), s(206), s(12), s(12)));
    if (shape) FillRgn(dc, shape.get(), fill.get());
  }
  {
    os::win::unique_hbrush white(CreateSolidBrush(RGB(255, 255, 255)));
    SelectedObject b(dc, white.get());
    SelectedObject p(dc, GetStockObject(NULL_PEN));
    Ellipse(dc, s(2), s(10), s(36) + 1, s(44) + 1);
  }
  draw_brand(dc, RECT{s(6), s(18), s(6 + 26), s(18 + 17)});
  {
    os::win::unique_hbrush dot(CreateSolidBrush(RGB(0x0F, 0x9E, 0x8A)));
    os::win::unique_hrgn shape(CreateRoundRectRgn(s(16), s(187), s(22), s(193), s(6), s(6)));
    if (shape) FillRgn(dc, shape.get(), dot.get());
  }
  LOGFONTW lf{};
  lf.lfHeight = -s(13);  // character height
  lf.lfWeight = FW_BOLD;
  lf.lfEscapement = 900;
  lf.lfOrientation = 900;
  lf.lfCharSet = DEFAULT_CHARSET;
  os::win::unique_hfont font;
  for (const wchar_t* face : {L"Segoe UI Variable Text", L"Segoe UI", L"Tahoma"}) {
    std::wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    font.reset(CreateFontIndirectW(&lf));
    if (font) break;
  }
  SelectedObject f(dc, font ? static_cast<HGDIOBJ>(font.get()) : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  static constexpr wchar_t kText[] = L"VELMIR ACTIVE";
  TextOutW(dc, s(13), s(176), kText, static_cast<int>(std::size(kText) - 1));
}

void paint_round(HDC dc, unsigned dpi) {
  auto s = [dpi](int v) { return scale_px(v, dpi); };
  SelectedObject p(dc, GetStockObject(NULL_PEN));
  {
    os::win::unique_hbrush ring(CreateSolidBrush(RGB(0x0F, 0x9E, 0x8A)));
    SelectedObject b(dc, ring.get());
    Ellipse(dc, 0, 0, s(56) + 1, s(56) + 1);
  }
  {
    os::win::unique_hbrush white(CreateSolidBrush(RGB(255, 255, 255)));
    SelectedObject b(dc, white.get());
    Ellipse(dc, s(2), s(2), s(54) + 1, s(54) + 1);
  }
  draw_brand(dc, RECT{s(7), s(14), s(7 + 42), s(14 + 27)});
}

void on_badge_paint(HWND w) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  if (dc == nullptr) return;
  bool compact = false;
  unsigned dpi = ui::kBaseDpi;
  std::string label;
  {
    std::lock_guard lock(g_badges_lock);
    for (const auto& [target, b] : g_badges) {
      if (b.window == w) {
        compact = b.compact;
        dpi = b.dpi;
        label = b.label;
        break;
      }
    }
  }
  if (compact) paint_round(dc, dpi);
  else paint_tab(dc, dpi, label);
  EndPaint(w, &ps);
}

void on_controller_tick() {
  std::optional<std::vector<ui::MarkerTarget>> taken;
  {
    std::lock_guard lock(g_pending_lock);
    taken.swap(g_pending);
  }
  HWND fg = GetForegroundWindow();
  const bool foreground_changed = fg != g_last_foreground;
  g_last_foreground = fg;
  if (taken) {
    apply_marker_targets(*taken);
    std::lock_guard lock(g_current_lock);
    g_current = std::move(*taken);
  } else if (foreground_changed) {
    std::vector<ui::MarkerTarget> copy;
    {
      std::lock_guard lock(g_current_lock);
      copy = g_current;
    }
    apply_marker_targets(copy);
  }
}

LRESULT CALLBACK presence_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  try {
    switch (msg) {
      case WM_TIMER:
        if (w == g_controller && wp == kControllerTimer) on_controller_tick();
        return 0;
      case WM_DISPLAYCHANGE:
      case WM_SETTINGCHANGE:
      case WM_DPICHANGED:
        forget_monitors();
        break;
      case WM_PAINT:
        on_badge_paint(w);
        return 0;
      case WM_ERASEBKGND:
        return 1;
      case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
      case WM_SETCURSOR:
        if (w != g_controller) {
          SetCursor(LoadCursorW(nullptr, IDC_HAND));
          return TRUE;
        }
        break;
      case WM_LBUTTONUP:
        if (w != g_controller) {
          // open_url opens only a web address: a path or a program name in the variable
          // would otherwise be run by the shell on a click.
          (void)os::open_url(storage::console_base_url(os::process_env()));
          return 0;
        }
        break;
      default:
        break;
    }
    return DefWindowProcW(w, msg, wp, lp);
  } catch (...) {
    return 0;
  }
}

}  // namespace

bool create_presence_controller(const judgement::PolicyStore* policy) {
  g_policy = policy;
  declare_dpi_awareness();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = presence_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClassName;
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  if (g_controller != nullptr) return true;
  g_controller = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"Velmir controller", WS_POPUP, 0, 0, 0, 0,
                                 nullptr, nullptr, instance, nullptr);
  if (g_controller == nullptr) return false;
  SetTimer(g_controller, kControllerTimer, 50, nullptr);
  return true;
}

namespace {

std::vector<ui::TopLevelWindow> top_level_windows() {
  std::vector<ui::TopLevelWindow> windows;
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* windows = reinterpret_cast<std::vector<ui::TopLevelWindow>*>(p);
        ui::TopLevelWindow t;
        t.window = reinterpret_cast<surfaces::WindowHandle>(w);
        t.visible = IsWindowVisible(w) != 0;
        wchar_t cls[65];
        const int n = GetClassNameW(w, cls, 65);
        t.class_name = os::narrow(cls, n > 0 ? static_cast<std::size_t>(n) : 0);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        t.process = pid;
        windows->push_back(std::move(t));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

}  // namespace

std::vector<surfaces::WindowHandle> marker_candidate_windows() {
  std::vector<surfaces::WindowHandle> kept;
  for (const ui::TopLevelWindow& w : top_level_windows()) {
    if (ui::marker_candidate(w)) kept.push_back(w.window);
  }
  return kept;
}

std::vector<ui::MarkerTarget> marker_targets(const MarkerQueries& q) {
  ui::MarkerScene scene;
  scene.windows = top_level_windows();
  HWND fg = GetForegroundWindow();
  DWORD fg_pid = 0;
  if (fg != nullptr) GetWindowThreadProcessId(fg, &fg_pid);
  if (fg != nullptr && fg_pid != 0 && q.executable && q.executable(fg_pid)) {
    scene.foreground = reinterpret_cast<surfaces::WindowHandle>(fg);
  }
  scene.executable = q.executable;
  scene.window_rect = [](surfaces::WindowHandle w) { return window_rect(hwnd_of(w)); };
  scene.all_sessions_ai = q.all_sessions_ai;
  scene.watched_window = q.watched_window;
  scene.dpi = fg != nullptr ? window_dpi(fg) : ui::kBaseDpi;
  return ui::marker_targets(scene);
}

void post_marker_targets(std::vector<ui::MarkerTarget> targets) {
  // Applying a list walks the window stack on the main thread, which also runs the hooks:
  // the composer watch's passes repeat the same list most of the time.
  const bool shown = presence_shown();
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(g_pending_lock);
  if (targets == g_last_posted && shown == g_last_shown && now - g_last_post_time < kUnchangedRefresh) return;
  g_last_posted = targets;
  g_last_shown = shown;
  g_last_post_time = now;
  g_pending = std::move(targets);
}

void apply_marker_targets(const std::vector<ui::MarkerTarget>& targets) {
  const auto started = std::chrono::steady_clock::now();
  std::lock_guard lock(g_badges_lock);
  if (!presence_shown()) {
    while (!g_badges.empty()) remove_badge(g_badges.begin());
    return;
  }
  const std::vector<ui::StackedWindow> stack = window_stack(targets);
  const std::vector<ui::Monitor> displays = monitors();
  for (auto it = g_badges.begin(); it != g_badges.end();) {
    const bool listed = std::any_of(targets.begin(), targets.end(), [&](const ui::MarkerTarget& t) {
      return hwnd_of(t.window) == it->first;
    });
    auto next = std::next(it);
    if (!listed) remove_badge(it);
    it = next;
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  for (const ui::MarkerTarget& t : targets) {
    HWND target = hwnd_of(t.window);
    const unsigned dpi = dpi_of(displays, t.rect);
    auto it = g_badges.find(target);
    if (!ui::badge_target_usable(t.rect, dpi)) {
      if (it != g_badges.end()) remove_badge(it);
      continue;
    }
    if (it == g_badges.end()) {
      Badge b;
      b.compact = t.compact;
      b.dpi = dpi;
      b.window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kClassName, L"Velmir",
                                 WS_POPUP, 0, 0, 56, 56, nullptr, nullptr, instance, nullptr);
      if (b.window != nullptr) {
        DWORD pid = 0;
        const DWORD tid = GetWindowThreadProcessId(target, &pid);
        b.hook = SetWinEventHook(EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_LOCATIONCHANGE, nullptr,
                                 location_changed, pid, tid, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
      }
      it = g_badges.emplace(target, std::move(b)).first;
    }
    Badge& b = it->second;
    if (b.window == nullptr) continue;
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
      SetWindowPos(b.window, HWND_TOPMOST, at.left, at.top, at.width(), at.height(), SWP_NOACTIVATE);
      set_badge_region(b.window, b.compact, dpi);
    }
    b.placed = true;
    b.x = at.left;
    b.y = at.top;
    if (repaint) InvalidateRect(b.window, nullptr, FALSE);
    if (visible != b.shown) {
      ShowWindow(b.window, visible ? SW_SHOWNOACTIVATE : SW_HIDE);
      b.shown = visible;
    }
  }
  g_step_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
}

std::vector<surfaces::WindowHandle> shown_badges() {
  std::vector<surfaces::WindowHandle> out;
  std::lock_guard lock(g_badges_lock);
  for (const auto& [target, b] : g_badges) {
    if (b.shown) out.push_back(reinterpret_cast<surfaces::WindowHandle>(target));
  }
  return out;
}

std::chrono::nanoseconds last_marker_step_time() { return std::chrono::nanoseconds(g_step_ns.load()); }

}  // namespace velmir::desktop
