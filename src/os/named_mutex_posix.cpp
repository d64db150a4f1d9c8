/*
 * Backs NamedMutex with flock on a file. open maps the name to a lock file in lock_dir and opens
 * it. acquire_native polls for a non-blocking exclusive lock until the deadline, and the release
 * and close functions undo the lock and the descriptor.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "os/named_mutex.h"

namespace velmir::os {

std::optional<NamedMutex> NamedMutex::open(std::string_view name, const std::string& lock_dir) {
  // Only the text after the last backslash names the file: Local\app becomes app.lock. A name
  // without a backslash is used whole.
  std::string base(name.substr(name.rfind('\\') == std::string_view::npos ? 0 : name.rfind('\\') + 1));
  // An empty base, or one with a slash, would not name a single file inside lock_dir.
  if (base.empty() || base.find('/') != std::string::npos) return std::nullopt;
  std::error_code ec;
  // Errors are ignored here; if the folder is still missing, open below fails and nothing is
  // returned.
  std::filesystem::create_directories(lock_dir, ec);
  const std::string path = (std::filesystem::path(lock_dir) / (base + ".lock")).string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  return NamedMutex(fd);
}

bool NamedMutex::acquire_native(long long handle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Polls every 10 ms until the deadline, retrying after EINTR. A zero timeout gives exactly one
    // try.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void NamedMutex::release_native(long long handle) { ::flock(static_cast<int>(handle), LOCK_UN); }

void NamedMutex::close_native(long long handle) { ::close(static_cast<int>(handle)); }

}  // namespace velmir::os
