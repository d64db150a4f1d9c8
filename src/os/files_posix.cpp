/*
 * Implements the POSIX file primitives over raw descriptors. Fd closes a descriptor on every early
 * return, and write_all loops until every byte is written. write_file_atomic writes a uniquely
 * named temporary beside the target, syncs it, renames it over the target and then syncs the
 * folder. read_file_part checks the type of the opened descriptor through fstat, so the check
 * applies to the very file it reads.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "os/files.h"

namespace velmir::os {
namespace {

std::string last_error() { return system_error_text(static_cast<unsigned long>(errno)); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // release hands the descriptor over, so the destructor will not close it a second time.
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

bool write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // EINTR means nothing was written, so the same write is retried; a short write advances past
      // what was written.
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// The counter is atomic, so two concurrent writes from one process never pick the same temporary
// name.
std::atomic<unsigned> temp_counter{0};

}  // namespace

std::string system_error_text(unsigned long code) {
  return std::string(std::strerror(static_cast<int>(code))) + " (os error " + std::to_string(code) + ")";
}

std::expected<FilePart, std::string> read_file_part(const std::string& path, std::uint64_t offset,
                                                    std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(system_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
  FilePart part;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // An offset at or past the end yields empty data with more left false.
  if (offset >= size) return part;
  part.data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, max_bytes)));
  char buf[65536];
  auto at = static_cast<off_t>(offset);
  // One byte past the cap tells whether the file goes on (it may have grown since fstat).
  while (part.data.size() <= max_bytes) {
    // Example: with max_bytes 10 the loop asks for up to 11 bytes; if 11 arrive, data is cut back
    // to 10 and more is set.
    const std::size_t want = std::min<std::size_t>(sizeof buf, max_bytes + 1 - part.data.size());
    const ssize_t n = ::pread(f.fd, buf, want, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // Zero bytes means end of file, which can come before fstat's size when the file shrank.
    if (n == 0) break;
    part.data.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  if (part.data.size() > max_bytes) {
    part.data.resize(max_bytes);
    part.more = true;
  }
  return part;
}

std::expected<void, std::string> write_file_atomic(const std::string& path, std::string_view data,
                                                   FileAccess access) {
  const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
  std::string tmp;
  Fd f;
  for (int attempt = 0; attempt < 16 && f.fd < 0; ++attempt) {
    // Names take the form path.PID-N.tmp; O_EXCL refuses an existing file, and only that refusal
    // (EEXIST) moves on to the next number, for up to 16 tries.
    tmp = path + "." + std::to_string(::getpid()) + "-" + std::to_string(temp_counter++) + ".tmp";
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (f.fd < 0 && errno != EEXIST) break;
  }
  if (f.fd < 0) return std::unexpected(last_error());

  auto fail = [&tmp](int err) -> std::expected<void, std::string> {
    ::unlink(tmp.c_str());
    return std::unexpected(system_error_text(static_cast<unsigned long>(err)));
  };
  if (!write_all(f.fd, data) || ::fsync(f.fd) != 0) {
    // errno is saved before fail runs unlink, which could overwrite it.
    const int err = errno;
    return fail(err);
  }
  // The descriptor is released first so that it is closed only once, and an error from close is
  // returned like a failed write.
  if (::close(f.release()) != 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  // Make the rename itself durable; a failure here leaves the new file in place already.
  std::string dir = parent_path(path);
  // A bare file name lives in the current folder, so "." is synced.
  if (dir.empty()) dir = ".";
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
  return {};
}

std::expected<void, std::string> replace_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::string> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::string> make_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) {
    const int err = errno;
    // EEXIST counts as success only when the existing entry is a folder; a file at the path is
    // still an error.
    if (err == EEXIST && is_directory(path)) return {};
    return std::unexpected(system_error_text(static_cast<unsigned long>(err)));
  }
  return {};
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::uint64_t> file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<std::vector<std::string>, std::string> list_directory(const std::string& path,
                                                                    std::size_t limit) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return std::unexpected(last_error());
  std::vector<std::string> names;
  while (names.size() < limit) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    // "." and ".." are skipped before they are stored, so they never use up the limit.
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

}  // namespace velmir::os
