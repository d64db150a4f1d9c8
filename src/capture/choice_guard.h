// Whether a "Send anyway" or "Redact" click may act: the synthetic input goes to whatever
// window has the focus, so it is sent only while the held-back composer's window is still
// the foreground window.
#pragma once

#include <optional>

#include "capture/buffer.h"
#include "surfaces/desktop.h"

namespace velmir::capture {

// The window in a composer key ("exe#<handle>" or "exe#<handle>:<pid>"); none for the
// keys of text read from a composer (the bare executable).
std::optional<surfaces::WindowHandle> composer_window(const ComposerKey& key);

// The composer's window, or, when the key names none, the window that was in front when
// the block card appeared, must be the foreground window (its top-level window).
bool choice_may_act(const ComposerKey& key, surfaces::WindowHandle block_owner,
                    surfaces::WindowHandle foreground_root);

}  // namespace velmir::capture
