#include "desktop/badge_scene.h"

#include <windows.h>

#include "desktop/enum_windows.h"
#include "desktop/queries.h"
#include "desktop/screen_win.h"
#include "desktop/watch.h"
#include "os/wide_win.h"
#include "surfaces/terminals.h"

namespace velmir::desktop {

namespace {

std::vector<ui::TopLevelWindow> top_level_windows() {
  std::vector<ui::TopLevelWindow> windows;
  enum_windows([&windows](HWND w) {
    ui::TopLevelWindow t;
    t.window = reinterpret_cast<surfaces::WindowHandle>(w);
    t.visible = IsWindowVisible(w) != 0;
    wchar_t cls[65];
    const int n = GetClassNameW(w, cls, 65);
    t.class_name = os::narrow(cls, n > 0 ? static_cast<std::size_t>(n) : 0);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    t.process = pid;
    windows.push_back(std::move(t));
  });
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
  scene.window_rect = [](surfaces::WindowHandle w) { return window_rect(reinterpret_cast<HWND>(w)); };
  scene.all_sessions_ai = q.all_sessions_ai;
  scene.watched_window = q.watched_window;
  scene.dpi = fg != nullptr ? window_dpi(fg) : ui::kBaseDpi;
  return ui::marker_targets(scene);
}

std::vector<ui::MarkerTarget> current_marker_targets(std::optional<surfaces::WindowHandle> watched_window) {
  // One process snapshot and one pseudo-console walk per pass, taken only when a
  // terminal is met.
  std::optional<surfaces::ProcessSnapshot> snapshot;
  std::vector<surfaces::PseudoConsole> consoles;
  MarkerQueries q;
  q.executable = [](surfaces::ProcessId pid) { return process_executable(pid); };
  q.all_sessions_ai = [&](surfaces::WindowHandle window) {
    if (!snapshot) {
      snapshot = process_snapshot();
      consoles = pseudo_console_windows();
    }
    return surfaces::ai_sessions(window, window_process_id(window), *snapshot, consoles).has_value();
  };
  q.watched_window = watched_window;
  return marker_targets(q);
}

}  // namespace velmir::desktop
