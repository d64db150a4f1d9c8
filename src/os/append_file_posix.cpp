/*
 * The POSIX side of the file writes. Each function opens the file itself and loops until every
 * byte is written. It closes the file explicitly, taking the descriptor out of its Fd guard first,
 * so a failing close is reported instead of being lost in the destructor. append_line relies on
 * O_APPEND for where bytes land; overwrite_if_unchanged compares with pread before it writes with
 * pwrite; the write_new_file pair truncate, write and fsync before closing.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/append_file.h"
#include "os/files.h"

namespace velmir::os {
namespace {

// The strerror text followed by the number, as in "... (os error 2)" for errno 2.
std::string errno_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Closes the descriptor on every early return; setting fd to -1 takes it out of the guard's hands.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// write may take fewer bytes than asked, so the rest is retried from where it stopped. An
// interrupted call (EINTR) is repeated; any other error returns false with errno left for the
// caller.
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

std::expected<std::uint64_t, AppendError> append_line(const std::string& path, std::string_view line, bool to_disk) {
  // O_APPEND makes each write land at the current end, even when another writer has grown the
  // file; 0600 applies only when the file is created.
  Fd f{::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600)};
  if (f.fd < 0) return std::unexpected(AppendError{true, errno_text(errno)});
  std::string data;
  std::uint64_t start = 0;
  struct stat st {};
  if (::fstat(f.fd, &st) == 0 && st.st_size > 0) {
    start = static_cast<std::uint64_t>(st.st_size);
    char last = 0;
    // Example: for a 10-byte file whose last byte is not a line feed, one is written first, and
    // the record starts at offset 11.
    if (::pread(f.fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
      data += '\n';
      ++start;
    }
  }
  data.append(line);
  data += '\n';
  if (!write_all(f.fd, data)) {
    return std::unexpected(AppendError{false, errno_text(errno)});
  }
  if (to_disk && ::fdatasync(f.fd) != 0) return std::unexpected(AppendError{false, errno_text(errno)});
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return std::unexpected(AppendError{false, errno_text(errno)});
  return start;
}

std::expected<bool, std::string> overwrite_if_unchanged(const std::string& path, std::uint64_t offset,
                                                        std::string_view expected, std::string_view replacement) {
  if (expected.size() != replacement.size()) return std::unexpected(std::string("lengths differ"));
  // O_NONBLOCK and O_NOCTTY keep the open of a FIFO or terminal from blocking, or from taking the
  // terminal, before S_ISREG rejects it.
  Fd f{::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) return std::unexpected(errno_text(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  // A file too short to hold the expected bytes counts as changed, not as an error.
  if (static_cast<std::uint64_t>(st.st_size) < offset + expected.size()) return false;
  std::string there(expected.size(), '\0');
  std::size_t got = 0;
  while (got < there.size()) {
    const ssize_t n = ::pread(f.fd, there.data() + got, there.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    // A read of zero bytes (end of file) becomes an EIO error.
    if (n <= 0) return std::unexpected(errno_text(n < 0 ? errno : EIO));
    got += static_cast<std::size_t>(n);
  }
  if (there != expected) return false;
  std::size_t put = 0;
  while (put < replacement.size()) {
    const ssize_t n =
        ::pwrite(f.fd, replacement.data() + put, replacement.size() - put, static_cast<off_t>(offset + put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(errno_text(n < 0 ? errno : EIO));
    put += static_cast<std::size_t>(n);
  }
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return std::unexpected(errno_text(errno));
  return true;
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

std::expected<void, std::string> write_new_file(const std::string& path, std::string_view data,
                                                const std::string& source, std::uint64_t offset) {
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (f.fd < 0) return std::unexpected(errno_text(errno));
  if (!write_all(f.fd, data)) return std::unexpected(errno_text(errno));
  for (;;) {
    auto part = read_file_part(source, offset, 1 << 20);
    if (!part) return std::unexpected(source + ": " + part.error());
    if (!write_all(f.fd, part->data)) return std::unexpected(errno_text(errno));
    offset += part->data.size();
    if (!part->more) break;
  }
  if (::fsync(f.fd) != 0) return std::unexpected(errno_text(errno));
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace velmir::os
