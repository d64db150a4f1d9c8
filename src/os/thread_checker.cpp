/*
 * Defines the build's check flag in this one file, and the report-and-abort path that the check
 * macro takes.
 */
#include "os/thread_checker.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "os/console.h"

namespace velmir::os {

#if defined(VELMIR_THREAD_CHECKS) && VELMIR_THREAD_CHECKS
extern const bool kThreadChecks = true;
#else
extern const bool kThreadChecks = false;
#endif

void wrong_thread(const char* file, int line) noexcept {
  char text[512];
  const int n = std::snprintf(text, sizeof text, "%s:%d: called on the wrong thread\n", file, line);
  // snprintf returns the untruncated length, so it is clipped to what fit before the terminator.
  if (n > 0) write_stderr(std::string_view(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1)));
  std::abort();
}

}  // namespace velmir::os
