// A loopback HTTP/1.1 server that keeps connections open between requests (unless a
// request says "Connection: close") and counts them, to see whether a client reuses its
// connection. One thread per connection.
#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "os/loopback.h"

namespace velmir::testing {

// Each accepted connection gets its own worker thread that answers requests in order until the
// client closes, asks to close, or the server stops. connections_ counts accepts and requests_
// counts answers, so a client that reuses its connection shows more requests than connections.
class KeepAliveServer {
 public:
  KeepAliveServer() {
    auto l = os::listen_loopback();
    if (!l) throw std::runtime_error(l.error());
    listener_ = std::move(*l);
    listener_->set_non_blocking();
    // The listener is made non-blocking before the acceptor starts, so accept_loop polls and can
    // see stop_ instead of waiting inside accept.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // stop_ is set first so the acceptor and every worker leave their loops; the acceptor is joined
  // before the workers so no worker is added while the list is walked.
  ~KeepAliveServer() {
    stop_ = true;
    acceptor_.join();
    std::lock_guard lock(m_);
    for (auto& t : workers_) t.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(listener_->port()); }
  int connections() const { return connections_; }
  int requests() const { return requests_; }

 private:
  void accept_loop() {
    while (!stop_) {
      auto c = listener_->accept();
      if (!c) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      ++connections_;
      std::lock_guard lock(m_);
      workers_.emplace_back([this, conn = std::shared_ptr<os::LoopbackConnection>(std::move(c))] {
        serve(*conn);
      });
    }
  }

  void serve(os::LoopbackConnection& c) {
    // With a 100 ms read timeout, a silent client still lets the loop look at stop_ about ten
    // times a second.
    c.set_blocking_with_read_timeout(std::chrono::milliseconds(100));
    std::string data;
    char buf[8192];
    while (!stop_) {
      // A complete request already in the buffer is answered before reading again, so pipelined
      // requests need no further read. With the blank line at index 40 and "Content-Length: 5",
      // the request is whole once 40+4+5=49 bytes are buffered.
      const auto end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::string head = data.substr(0, end);
        std::size_t length = 0;
        if (const auto at = head.find("Content-Length: "); at != std::string::npos) {
          // 16 is the length of "Content-Length: ", so stoul starts at the digits.
          length = std::stoul(head.substr(at + 16));
        }
        if (data.size() >= end + 4 + length) {
          data.erase(0, end + 4 + length);
          ++requests_;
          const bool close = head.find("Connection: close") != std::string::npos;
          c.write_all(std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n") +
                      (close ? "Connection: close\r\n" : "") + "\r\n{}");
          if (close) return;
          continue;
        }
      }
      const auto got = c.read(buf, sizeof buf);
      if (!got) continue;  // read time-out: look at stop_ again
      // A read of zero bytes means the client closed its side.
      if (*got == 0) return;
      data.append(buf, *got);
    }
  }

  std::unique_ptr<os::LoopbackListener> listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0}, requests_{0};
  std::mutex m_;
  std::list<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace velmir::testing
