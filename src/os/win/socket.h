// Win32 sources only: the owner of a Winsock socket, in the style of the handle owners in
// handles.h. Winsock's header must come before <windows.h>, so it lives apart.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "os/win/handles.h"

namespace velmir::os::win {

struct SocketTraits {
  using type = SOCKET;
  static type invalid() noexcept { return INVALID_SOCKET; }
  static bool close(type s) noexcept { return closesocket(s) == 0; }
};
using unique_socket = UniqueResource<SocketTraits>;

}  // namespace velmir::os::win
