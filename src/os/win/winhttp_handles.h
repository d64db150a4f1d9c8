// Win32 sources only: the owner of a WinHTTP handle (session, connection or request), in
// the style of the handle owners in handles.h.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include "os/win/handles.h"

namespace velmir::os::win {

struct WinHttpHandleTraits {
  using type = HINTERNET;
  static type invalid() noexcept { return nullptr; }
  static bool close(type h) noexcept { return WinHttpCloseHandle(h) != 0; }
};
using unique_winhttp_hinternet = UniqueResource<WinHttpHandleTraits>;

}  // namespace velmir::os::win
