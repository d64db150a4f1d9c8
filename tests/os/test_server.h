// A one-thread HTTP server on the loopback listener, for tests of the HTTP client: it
// records each request and answers with what the handler returns.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/http.h"
#include "os/loopback.h"

namespace velmir::testing {

// Builds a request with only a URL and a timeout, 10 seconds unless given.
inline os::HttpRequest get(std::string url, int timeout_ms = 10'000) {
  os::HttpRequest r;
  r.url = std::move(url);
  r.timeout = std::chrono::milliseconds(timeout_ms);
  return r;
}

struct SeenRequest {
  std::string head;  // request line and headers, without the closing blank line
  std::string body;
};

// One thread accepts connections, reads a single request from each, records it under m_, and
// writes whatever the handler returns. The connection is then left behind as the loop moves on, so
// each connection carries one request.
class TestServer {
 public:
  // Returns the raw bytes to answer with; an empty string closes without answering.
  using Handler = std::function<std::string(const SeenRequest&)>;

  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
    auto l = os::listen_loopback();
    if (!l) throw std::runtime_error(l.error());
    listener_ = std::move(*l);
    listener_->set_non_blocking();
    thread_ = std::thread([this] { run(); });
  }
  // The loop sees stop_ between accepts, within 5 ms, or after a connection's reads end, which can
  // take up to the 2 s read timeout.
  ~TestServer() {
    stop_ = true;
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(listener_->port()); }
  // Returns a copy taken under the lock, because the server thread appends concurrently.
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }

  // Every answer says "Connection: close", matching one request per connection. Each line in extra
  // must end with \r\n. answer(404, "no") gives "HTTP/1.1 404 X\r\nContent-Length:
  // 2\r\nConnection: close\r\n\r\nno".
  static std::string answer(int code, const std::string& body, const std::string& extra = {}) {
    return "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
  }

 private:
  void run() {
    while (!stop_) {
      auto c = listener_->accept();
      if (!c) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      c->set_blocking_with_read_timeout(std::chrono::milliseconds(2000));
      std::string data;
      char buf[4096];
      std::size_t end = std::string::npos;
      while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        auto got = c->read(buf, sizeof buf);
        if (!got || *got == 0) break;
        data.append(buf, *got);
      }
      // A timeout or close before the blank line leaves the connection unrecorded and unanswered.
      if (end == std::string::npos) continue;
      // Bytes that arrived past the blank line already start the body.
      SeenRequest r{data.substr(0, end), data.substr(end + 4)};
      std::size_t length = 0;
      const auto at = r.head.find("Content-Length: ");
      if (at != std::string::npos) length = std::stoul(r.head.substr(at + 16));
      // Reads until the body reaches Content-Length, stopping early on timeout or close.
      while (r.body.size() < length) {
        auto got = c->read(buf, sizeof buf);
        if (!got || *got == 0) break;
        r.body.append(buf, *got);
      }
      {
        std::lock_guard lock(m_);
        // The request is recorded before the handler runs, so seen() includes requests that get no
        // answer.
        seen_.push_back(r);
      }
      const std::string out = handler_(r);
      if (!out.empty()) c->write_all(out);
    }
  }

  Handler handler_;
  std::unique_ptr<os::LoopbackListener> listener_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<SeenRequest> seen_;
  std::thread thread_;
};

}  // namespace velmir::testing
