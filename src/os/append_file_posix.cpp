#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/append_file.h"

namespace velmir::os {
namespace {

std::string errno_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<void, AppendError> append_line(const std::string& path, std::string_view line) {
  Fd f{::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600)};
  if (f.fd < 0) return std::unexpected(AppendError{true, errno_text(errno)});
  std::string data;
  struct stat st {};
  if (::fstat(f.fd, &st) == 0 && st.st_size > 0) {
    char last = 0;
    if (::pread(f.fd, &last, 1, st.st_size - 1) == 1 && last != '\n') data += '\n';
  }
  data.append(line);
  data += '\n';
  if (!write_all(f.fd, data)) {
    return std::unexpected(AppendError{false, errno_text(errno)});
  }
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return std::unexpected(AppendError{false, errno_text(errno)});
  return {};
}

std::expected<void, std::string> write_new_file(const std::string& path, std::string_view data) {
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (f.fd < 0) return std::unexpected(errno_text(errno));
  if (!write_all(f.fd, data) || ::fsync(f.fd) != 0) return std::unexpected(errno_text(errno));
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace velmir::os
