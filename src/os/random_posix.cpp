/*
 * Fills the buffer with getrandom, looping because one call may return fewer bytes than were asked
 * for.
 */
#include <sys/random.h>

#include <cerrno>

#include "os/random.h"

namespace velmir::os {

std::optional<std::vector<std::uint8_t>> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::size_t filled = 0;
  while (filled < n) {
    const ssize_t got = getrandom(out.data() + filled, n - filled, 0);
    if (got < 0) {
      // A signal interrupted the call, so it is retried; any other error gives nothing.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

}  // namespace velmir::os
