#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>

#include "os/loopback.h"
#include "os/win/handles.h"
#include "os/win/socket.h"

namespace velmir::os {
namespace {

using win::unique_socket;

// WSAStartup runs once however many threads call this; every later call returns the first result.
bool start_winsock() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    WSADATA data;
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ok;
}

class Connection final : public LoopbackConnection {
 public:
  explicit Connection(unique_socket s) : s_(std::move(s)) {}

  bool set_blocking_with_read_timeout(std::chrono::milliseconds timeout) override {
    // FIONBIO with 0 switches the socket to blocking. This is needed because a Winsock socket
    // returned by accept takes on the listener's non-blocking mode.
    u_long blocking = 0;
    bool ok = ioctlsocket(s_.get(), FIONBIO, &blocking) == 0;
    // Winsock takes these timeouts as a DWORD of milliseconds, not a timeval; 0 means no limit.
    const DWORD ms = static_cast<DWORD>(timeout.count());
    ok = setsockopt(s_.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms)) == 0 && ok;
    // A client that never reads its answer must not hold the writer either.
    ok = setsockopt(s_.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms)) == 0 && ok;
    // Kept for read(), which enforces it with select(). A zero value skips that step and leaves
    // recv to wait without limit.
    timeout_ = timeout;
    return ok;
  }

  Arrived read_arrived(char* buf, std::size_t n) override {
    // Winsock has no per-call "do not wait": ask select() whether anything is there first;
    // a readable socket then answers recv() at once (bytes, the end, or an error).
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s_.get(), &readable);
    timeval none{};
    // A zeroed timeval makes select return at once. Winsock ignores the first argument.
    const int ready = select(0, &readable, nullptr, nullptr, &none);
    if (ready == 0) return {Arrived::Kind::NothingYet, 0};
    if (ready == SOCKET_ERROR) return {Arrived::Kind::Failed, 0};
    for (;;) {
      const int got = recv(s_.get(), buf, static_cast<int>(n), 0);
      if (got > 0) return {Arrived::Kind::Bytes, static_cast<std::size_t>(got)};
      if (got == 0) return {Arrived::Kind::Closed, 0};
      const int e = WSAGetLastError();
      if (e == WSAEINTR) continue;
      if (e == WSAEWOULDBLOCK) return {Arrived::Kind::NothingYet, 0};
      return {Arrived::Kind::Failed, 0};
    }
  }

  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
    // select() as well: not every Winsock honours SO_RCVTIMEO (Wine does not).
    if (timeout_.count() > 0) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(s_.get(), &readable);
      timeval tv{};
      // 2500 ms becomes 2 s and 500000 µs.
      tv.tv_sec = static_cast<long>(timeout_.count() / 1000);
      tv.tv_usec = static_cast<long>((timeout_.count() % 1000) * 1000);
      const int ready = select(0, &readable, nullptr, nullptr, &tv);
      if (ready == 0) return std::unexpected(std::string("read timed out"));
      if (ready == SOCKET_ERROR) return std::unexpected(win::win32_error_text(WSAGetLastError()));
    }
    for (;;) {
      const int got = recv(s_.get(), buf, static_cast<int>(n), 0);
      if (got >= 0) return static_cast<std::size_t>(got);
      const int e = WSAGetLastError();
      if (e == WSAEINTR) continue;
      // WSAETIMEDOUT is what recv reports when SO_RCVTIMEO runs out.
      if (e == WSAETIMEDOUT || e == WSAEWOULDBLOCK) return std::unexpected(std::string("read timed out"));
      return std::unexpected(win::win32_error_text(e));
    }
  }

  void write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // Winsock raises no SIGPIPE, so no send flag is needed. A partial send advances the view,
      // and any error other than WSAEINTR ends the loop.
      const int put = send(s_.get(), bytes.data(), static_cast<int>(bytes.size()), 0);
      if (put == SOCKET_ERROR) {
        if (WSAGetLastError() == WSAEINTR) continue;
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
  }

 private:
  unique_socket s_;
  std::chrono::milliseconds timeout_{0};
};

class Listener final : public LoopbackListener {
 public:
  Listener(unique_socket s, std::uint16_t port) : s_(std::move(s)), port_(port) {}
  std::uint16_t port() const override { return port_; }

  bool set_non_blocking() override {
    u_long on = 1;
    return ioctlsocket(s_.get(), FIONBIO, &on) == 0;
  }

  std::unique_ptr<LoopbackConnection> accept() override {
    // accept has no inheritance flag, so the handle is made non-inheritable right after it. A
    // failed accept gives an empty socket and nullptr.
    unique_socket c(::accept(s_.get(), nullptr, nullptr));
    if (!c) return nullptr;
    SetHandleInformation(reinterpret_cast<HANDLE>(c.get()), HANDLE_FLAG_INHERIT, 0);
    return std::make_unique<Connection>(std::move(c));
  }

 private:
  unique_socket s_;
  std::uint16_t port_;
};

}  // namespace

std::expected<std::unique_ptr<LoopbackListener>, std::string> listen_loopback() {
  if (!start_winsock()) return std::unexpected(win::win32_error_text(WSAGetLastError()));
  // Not inherited: a browser started by the sign-in must not keep the port open.
  unique_socket owned(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  // When the socket cannot be made with WSA_FLAG_NO_HANDLE_INHERIT, a plain socket is made and its
  // inheritance removed afterwards, which reaches the same state.
  if (!owned) {
    owned.reset(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0));
    if (!owned) return std::unexpected(win::win32_error_text(WSAGetLastError()));
    SetHandleInformation(reinterpret_cast<HANDLE>(owned.get()), HANDLE_FLAG_INHERIT, 0);
  }
  const SOCKET s = owned.get();
  // SO_EXCLUSIVEADDRUSE stops any other socket from binding the same address and port over this
  // one. It only takes effect when set before bind.
  BOOL exclusive = TRUE;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname reads the result back into addr.
  addr.sin_port = 0;
  int len = sizeof(addr);
  if (setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof(exclusive)) != 0 ||
      bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return std::unexpected(win::win32_error_text(WSAGetLastError()));
  }
  // ntohs converts the port from network byte order.
  return std::make_unique<Listener>(std::move(owned), ntohs(addr.sin_port));
}

}  // namespace velmir::os
