// The reader's own settings that the agent's windows follow: a high-contrast theme and the
// text size ("Make text bigger"). Win32 only.
#pragma once

#include <optional>

#include "ui/palette.h"

namespace velmir::desktop {

// The theme's system colours while high contrast is on (SPI_GETHIGHCONTRAST), else none.
std::optional<ui::SystemColours> high_contrast_colours() noexcept;

// "Make text bigger" in percent (100 to 225; 100 when unset or unreadable). Windows keeps it
// for the user under HKCU\Software\Microsoft\Accessibility, TextScaleFactor.
unsigned text_scale_percent() noexcept;

}  // namespace velmir::desktop
