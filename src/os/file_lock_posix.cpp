/*
 * Implements the POSIX halves of FileLock with flock on a file opened with O_NOFOLLOW, so a
 * symbolic link at the path is refused instead of followed.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "os/file_lock.h"
#include "os/files.h"

namespace velmir::os {

std::expected<FileLock, std::string> FileLock::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(system_error_text(static_cast<unsigned long>(errno)));
  return FileLock(fd);
}

bool FileLock::try_lock_native(long long handle) {
  for (;;) {
    if (::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) == 0) return true;
    // A signal interrupting flock (EINTR) retries; any other failure, such as the lock being held
    // elsewhere, means not taken.
    if (errno != EINTR) return false;
  }
}

void FileLock::unlock_native(long long handle) { ::flock(static_cast<int>(handle), LOCK_UN); }

void FileLock::close_native(long long handle) { ::close(static_cast<int>(handle)); }

}  // namespace velmir::os
