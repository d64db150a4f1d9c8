// Win32 sources only: owners for GDI objects and device contexts, in the style of the
// handle owners beside this file.
#pragma once

#include <windows.h>

#include "os/win/handles.h"

namespace velmir::os::win {

// Fonts, brushes, pens, bitmaps and regions are all released with DeleteObject.
template <typename T>
struct GdiObjectTraits {
  using type = T;
  static type invalid() noexcept { return nullptr; }
  static bool close(type o) noexcept { return DeleteObject(o) != 0; }
};

using unique_hfont = UniqueResource<GdiObjectTraits<HFONT>>;
using unique_hbrush = UniqueResource<GdiObjectTraits<HBRUSH>>;
using unique_hpen = UniqueResource<GdiObjectTraits<HPEN>>;
using unique_hbitmap = UniqueResource<GdiObjectTraits<HBITMAP>>;
using unique_hrgn = UniqueResource<GdiObjectTraits<HRGN>>;

// A memory DC from CreateCompatibleDC.
struct MemoryDcTraits {
  using type = HDC;
  static type invalid() noexcept { return nullptr; }
  static bool close(type dc) noexcept { return DeleteDC(dc) != 0; }
};
using unique_hdc = UniqueResource<MemoryDcTraits>;

struct MenuTraits {
  using type = HMENU;
  static type invalid() noexcept { return nullptr; }
  static bool close(type m) noexcept { return DestroyMenu(m) != 0; }
};
using unique_hmenu = UniqueResource<MenuTraits>;

struct IconTraits {
  using type = HICON;
  static type invalid() noexcept { return nullptr; }
  static bool close(type i) noexcept { return DestroyIcon(i) != 0; }
};
using unique_hicon = UniqueResource<IconTraits>;

// A window's DC from GetDC, given back with ReleaseDC.
class WindowDc {
 public:
  explicit WindowDc(HWND window) noexcept : window_(window), dc_(GetDC(window)) {}
  ~WindowDc() {
    if (dc_ != nullptr) ReleaseDC(window_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  [[nodiscard]] HDC get() const noexcept { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// SelectObject for the life of the scope: the DC gets its previous object back.
class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ object) noexcept
      : dc_(dc), previous_(object != nullptr ? SelectObject(dc, object) : nullptr) {}
  ~SelectedObject() {
    if (previous_ != nullptr && previous_ != HGDI_ERROR) SelectObject(dc_, previous_);
  }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

}  // namespace velmir::os::win
