#include "desktop/screen_win.h"

#include <cstring>
#include <mutex>

#include "os/win/gdi.h"

namespace velmir::desktop {

void declare_dpi_awareness() noexcept {
  static std::once_flag once;
  try {
    std::call_once(once, [] {
      HMODULE user32 = GetModuleHandleW(L"user32.dll");
      using SetContext = BOOL(WINAPI*)(HANDLE);
      auto set_context = user32 != nullptr ? reinterpret_cast<SetContext>(reinterpret_cast<void*>(
                                                 GetProcAddress(user32, "SetProcessDpiAwarenessContext")))
                                           : nullptr;
      // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 is (HANDLE)-4; older systems get the
      // system-wide awareness instead.
      if (set_context == nullptr || !set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) {
        SetProcessDPIAware();
      }
    });
  } catch (...) {
  }
}

unsigned monitor_dpi(HMONITOR monitor) noexcept {
  using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const GetDpi get_dpi = [] {
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    return shcore != nullptr ? reinterpret_cast<GetDpi>(reinterpret_cast<void*>(
                                   GetProcAddress(shcore, "GetDpiForMonitor")))
                             : nullptr;
  }();
  UINT x = 0, y = 0;
  if (monitor != nullptr && get_dpi != nullptr && SUCCEEDED(get_dpi(monitor, 0, &x, &y)) && x > 0) {
    return x;
  }
  HDC screen = GetDC(nullptr);
  int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : ui::kBaseDpi;
}

unsigned window_dpi(HWND window) noexcept {
  return monitor_dpi(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

namespace {

std::optional<ui::Rect> work_area_of(HMONITOR monitor) noexcept {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  return to_rect(info.rcWork);
}

}  // namespace

std::optional<ui::Rect> work_area_near(HWND window) noexcept {
  return work_area_of(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

std::optional<ui::Rect> work_area_at(POINT p) noexcept {
  return work_area_of(MonitorFromPoint(p, MONITOR_DEFAULTTONEAREST));
}

ui::Rect primary_screen() noexcept {
  return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

std::optional<ui::Rect> window_rect(HWND window) noexcept {
  RECT r;
  if (window == nullptr || !GetWindowRect(window, &r)) return std::nullopt;
  return to_rect(r);
}

HBITMAP brand_bitmap() noexcept {
  // Made on first use on the main thread and kept for the life of the process.
  static HBITMAP bitmap = []() -> HBITMAP {
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC res = FindResourceW(self, L"VELMIR_BRAND", MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (res == nullptr) return nullptr;
    constexpr DWORD kBytes = kBrandWidth * kBrandHeight * 4;
    if (SizeofResource(self, res) != kBytes) return nullptr;
    HGLOBAL data = LoadResource(self, res);
    const void* pixels = data != nullptr ? LockResource(data) : nullptr;
    if (pixels == nullptr) return nullptr;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = kBrandWidth;
    bi.bmiHeader.biHeight = -kBrandHeight;  // top-down, as the tool writes it
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bmp == nullptr || bits == nullptr) return nullptr;
    std::memcpy(bits, pixels, kBytes);
    return bmp;
  }();
  return bitmap;
}

void draw_brand(HDC dc, const RECT& into) noexcept {
  HBITMAP bmp = brand_bitmap();
  if (bmp == nullptr) return;
  os::win::unique_hdc src(CreateCompatibleDC(dc));
  if (!src) return;
  os::win::SelectedObject sel(src.get(), bmp);
  SetStretchBltMode(dc, HALFTONE);
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  AlphaBlend(dc, into.left, into.top, into.right - into.left, into.bottom - into.top, src.get(), 0, 0,
             kBrandWidth, kBrandHeight, blend);
}

std::vector<ui::Monitor> read_monitors() noexcept {
  std::vector<ui::Monitor> out;
  try {
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR m, HDC, LPRECT, LPARAM p) -> BOOL {
          MONITORINFO info{};
          info.cbSize = sizeof info;
          if (!GetMonitorInfoW(m, &info)) return TRUE;
          reinterpret_cast<std::vector<ui::Monitor>*>(p)->push_back(
              {to_rect(info.rcMonitor), to_rect(info.rcWork), monitor_dpi(m), (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
  } catch (...) {  // allocation failure: no list, the callers fall back
    out.clear();
  }
  return out;
}

}  // namespace velmir::desktop
