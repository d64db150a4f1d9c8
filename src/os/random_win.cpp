/*
 * Fills the buffer in one BCryptGenRandom call to the system-preferred generator; a negative
 * NTSTATUS gives nothing.
 */
#include <windows.h>
#include <bcrypt.h>

#include "os/random.h"

namespace velmir::os {

std::optional<std::vector<std::uint8_t>> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  // Zero bytes need no call.
  if (n == 0) return out;
  const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(n),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return std::nullopt;
  return out;
}

}  // namespace velmir::os
