#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/loopback.h"

namespace velmir::os {
namespace {

// Turns an errno value into the C library's message text.
std::string system_error(int code) { return std::strerror(code); }

class Connection final : public LoopbackConnection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() override { ::close(fd_); }

  // Clears O_NONBLOCK so read() waits, then applies the timeout in both directions. Every step
  // runs even after an earlier one failed, and any failure makes the result false.
  bool set_blocking_with_read_timeout(std::chrono::milliseconds timeout) override {
    const int flags = ::fcntl(fd_, F_GETFL);
    bool ok = flags >= 0 && ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0;
    timeval tv{};
    // Splits milliseconds into seconds and microseconds: 2500 ms gives 2 s and 500000 µs. A zero
    // timeout leaves waits without limit.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ok = ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0 && ok;
    // A client that never reads its answer must not hold the writer either.
    ok = ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0 && ok;
    return ok;
  }

  Arrived read_arrived(char* buf, std::size_t n) override {
    for (;;) {
      // MSG_DONTWAIT makes this one call non-waiting whatever the descriptor's mode, so polling
      // works before and after the switch to blocking.
      const ssize_t got = ::recv(fd_, buf, n, MSG_DONTWAIT);
      if (got > 0) return {Arrived::Kind::Bytes, static_cast<std::size_t>(got)};
      if (got == 0) return {Arrived::Kind::Closed, 0};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {Arrived::Kind::NothingYet, 0};
      return {Arrived::Kind::Failed, 0};
    }
  }

  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
    for (;;) {
      const ssize_t got = ::recv(fd_, buf, n, 0);
      // A zero count means the peer closed; it is returned as a size, not as an error.
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      // Once SO_RCVTIMEO is set, a wait that runs out ends with EAGAIN or EWOULDBLOCK.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(std::string("read timed out"));
      return std::unexpected(system_error(errno));
    }
  }

  void write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // send may take only part of the view; the rest is sent on the next pass. MSG_NOSIGNAL turns
      // a closed peer into an EPIPE error, which ends the loop, instead of a SIGPIPE.
      const ssize_t put = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (put < 0) {
        if (errno == EINTR) continue;
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
  }

 private:
  int fd_;
};

class Listener final : public LoopbackListener {
 public:
  Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  ~Listener() override { ::close(fd_); }
  std::uint16_t port() const override { return port_; }

  bool set_non_blocking() override {
    const int flags = ::fcntl(fd_, F_GETFL);
    return flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
  }

  std::unique_ptr<LoopbackConnection> accept() override {
    // accept4 marks the new descriptor close-on-exec at once. nullptr covers both "nothing
    // waiting" in non-blocking mode and a failed accept.
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<Connection>(fd);
  }

 private:
  int fd_;
  std::uint16_t port_;
};

}  // namespace

std::expected<std::unique_ptr<LoopbackListener>, std::string> listen_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(system_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below reads which one it chose.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved first because close may overwrite it.
    const int e = errno;
    ::close(fd);
    return std::unexpected(system_error(e));
  }
  // sin_port is in network byte order; ntohs gives the number clients connect to.
  return std::make_unique<Listener>(fd, ntohs(addr.sin_port));
}

}  // namespace velmir::os
