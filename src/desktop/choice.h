// The guard around the notice's "Send anyway" and "Redact": their synthetic input goes to
// whatever window has the focus, so the choice acts only while the held-back composer's
// window is still the foreground window. Win32 only.
#pragma once

#include <functional>

#include "capture/agent_context.h"

namespace velmir::desktop {

// Wraps the choice handler: `act` runs only when the composer touched last (the buffer's
// current key) belongs to the foreground window, or, for a key without a window, when
// the window in front when the block card appeared is still in front. Otherwise the card
// is already gone and nothing happens.
std::function<void(int)> guard_notice_choice(std::function<capture::AgentContext*()> context,
                                             std::function<void(int)> act);

}  // namespace velmir::desktop
