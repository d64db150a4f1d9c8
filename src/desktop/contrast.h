// Whether a high-contrast theme is on, and its colours. Win32 only.
#pragma once

#include <optional>

#include "ui/palette.h"

namespace velmir::desktop {

// The theme's system colours while high contrast is on (SPI_GETHIGHCONTRAST), else none.
std::optional<ui::SystemColours> high_contrast_colours() noexcept;

}  // namespace velmir::desktop
