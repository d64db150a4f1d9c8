/*
 * Turns a Win32 error code into text through FormatMessageW, which allocates the buffer itself; a
 * LocalFree owner frees it on every path, null included.
 */
#include "os/win/handles.h"

#include "os/wide_win.h"

namespace velmir::os::win {
namespace {

struct LocalFreeTraits {
  using type = HLOCAL;
  static type invalid() noexcept { return nullptr; }
  // LocalFree returns null when it succeeds.
  static bool close(type p) noexcept { return LocalFree(p) == nullptr; }
};

}  // namespace

std::string win32_error_text(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  const UniqueResource<LocalFreeTraits> owner(buf);
  std::string msg;
  if (n > 0 && buf != nullptr) {
    msg = narrow(buf, n);
    // Without the closing period, since " (os error N)" follows.
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ' || msg.back() == '.')) {
      msg.pop_back();
    }
  }
  // When the system has no text for the code, a message is still made: code 12345 gives "system
  // error (os error 12345)".
  if (msg.empty()) msg = "system error";
  return msg + " (os error " + std::to_string(code) + ")";
}

}  // namespace velmir::os::win
