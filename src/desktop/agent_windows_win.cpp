#include "desktop/agent_windows.h"

#include <vector>

#include "desktop/queries.h"
#include "desktop/watch.h"
#include "surfaces/terminals.h"

namespace velmir::desktop {

void update_presence(const std::optional<surfaces::WatchTarget>& target) {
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
  // The resolution of this very pass: never older than the pass.
  if (target) q.watched_window = target->window;
  post_marker_targets(marker_targets(q));
}

}  // namespace velmir::desktop
