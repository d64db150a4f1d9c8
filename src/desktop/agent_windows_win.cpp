#include "desktop/agent_windows.h"

#include <vector>

#include "desktop/queries.h"
#include "desktop/watch.h"
#include "surfaces/terminals.h"

namespace velmir::desktop {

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

void update_presence(const std::optional<surfaces::WatchTarget>& target) {
  // The resolution of this very pass: never older than the pass.
  post_marker_targets(current_marker_targets(target ? std::optional(target->window) : std::nullopt));
}

}  // namespace velmir::desktop
