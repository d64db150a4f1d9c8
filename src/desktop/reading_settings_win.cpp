#include "desktop/reading_settings.h"

#include <algorithm>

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

unsigned text_scale_percent() noexcept {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor", RRF_RT_REG_DWORD,
                   nullptr, &value, &size) != ERROR_SUCCESS) {
    return 100;
  }
  return std::clamp<unsigned>(value, 100, 225);
}

}  // namespace velmir::desktop
