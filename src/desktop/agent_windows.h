// The agent's own windows as the run loop and the watch threads use them: the notice
// card, the presence badge and the tray icon.
#pragma once

#include <optional>
#include <vector>

#include "desktop/notice_window.h"
#include "desktop/presence.h"
#include "desktop/tray.h"
#include "surfaces/catalog.h"

namespace velmir::desktop {

// The windows that should carry a badge now, given the window of the composer watch's
// latest resolution (none: nothing is watched).
std::vector<ui::MarkerTarget> current_marker_targets(std::optional<surfaces::WindowHandle> watched_window);

// The composer watch's badge step with the target it resolved (none: nothing watched).
void update_presence(const std::optional<surfaces::WatchTarget>& target);

}  // namespace velmir::desktop
