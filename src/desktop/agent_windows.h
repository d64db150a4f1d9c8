// The agent's own windows as the run loop and the watch threads use them: the notice
// card, the presence badge and the tray icon.
#pragma once

#include <optional>

#include "desktop/notice_window.h"
#include "desktop/presence.h"
#include "desktop/tray.h"
#include "surfaces/catalog.h"

namespace velmir::desktop {

// The composer watch's badge step with the target it resolved (none: nothing watched).
void update_presence(const std::optional<surfaces::WatchTarget>& target);

}  // namespace velmir::desktop
