/*
 * Reads the steady and system clocks. The Unix readings are signed counts since 1970 turned
 * unsigned, so a clock set before 1970 gives 0 rather than wrapping to a huge value.
 */
#include "os/clock.h"

namespace velmir::os {

SteadyTime steady_now() noexcept { return std::chrono::steady_clock::now(); }

std::uint64_t unix_seconds_now() noexcept {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::uint64_t unix_nanos_now() noexcept {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace velmir::os
