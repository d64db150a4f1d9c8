#include "desktop/contrast.h"

#include <windows.h>

namespace velmir::desktop {

namespace {

ui::Rgb sys(int index) {
  const COLORREF c = GetSysColor(index);
  return {GetRValue(c), GetGValue(c), GetBValue(c)};
}

}  // namespace

std::optional<ui::SystemColours> high_contrast_colours() noexcept {
  HIGHCONTRASTW hc{};
  hc.cbSize = sizeof(hc);
  if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(hc), &hc, 0) || (hc.dwFlags & HCF_HIGHCONTRASTON) == 0) {
    return std::nullopt;
  }
  return ui::SystemColours{sys(COLOR_WINDOW),     sys(COLOR_WINDOWTEXT), sys(COLOR_HIGHLIGHT),
                           sys(COLOR_HIGHLIGHTTEXT), sys(COLOR_BTNFACE), sys(COLOR_BTNTEXT),
                           sys(COLOR_HOTLIGHT)};
}

}  // namespace velmir::desktop
