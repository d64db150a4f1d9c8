#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "os/file_lock.h"
#include "os/files.h"

namespace velmir::os {

std::expected<FileLock, std::string> FileLock::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(system_error_text(static_cast<unsigned long>(errno)));
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_), held_(other.held_) {
  other.handle_ = -1;
  other.held_ = false;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    held_ = other.held_;
    other.handle_ = -1;
    other.held_ = false;
  }
  return *this;
}

FileLock::~FileLock() { close(); }

void FileLock::close() {
  if (handle_ == -1) return;
  unlock();
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

bool FileLock::try_lock() {
  if (handle_ == -1) return false;
  if (held_) return true;
  for (;;) {
    if (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) return held_ = true;
    if (errno != EINTR) return false;
  }
}

bool FileLock::lock(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (try_lock()) return true;
    if (handle_ == -1 || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void FileLock::unlock() {
  if (handle_ == -1 || !held_) return;
  ::flock(static_cast<int>(handle_), LOCK_UN);
  held_ = false;
}

}  // namespace velmir::os
