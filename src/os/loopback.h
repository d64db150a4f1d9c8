// A TCP listener on the loopback interface, for the browser to talk back to the agent.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace velmir::os {

// What a request is read from and its answer written to.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to `n` bytes into `buf`: the count read, 0 at the end of the stream, or an error
  // (including the read time-out running out).
  virtual std::expected<std::size_t, std::string> read(char* buf, std::size_t n) = 0;
  // Writes everything, retrying interrupted writes; other write errors are dropped.
  virtual void write_all(std::string_view bytes) = 0;
};

// What a read that does not wait found.
struct Arrived {
  enum class Kind { Bytes, NothingYet, Closed, Failed };
  Kind kind = Kind::NothingYet;
  std::size_t count = 0;  // Bytes
};

class LoopbackConnection : public ByteStream {
 public:
  // Blocking reads and writes that give up after `timeout`. False when a setting failed.
  virtual bool set_blocking_with_read_timeout(std::chrono::milliseconds timeout) = 0;
  // Up to `n` bytes that have already arrived, without waiting for more.
  virtual Arrived read_arrived(char* buf, std::size_t n) = 0;
};

class LoopbackListener {
 public:
  virtual ~LoopbackListener() = default;
  virtual std::uint16_t port() const = 0;
  virtual bool set_non_blocking() = 0;
  // The next waiting connection, or nothing when none waits or accepting failed.
  virtual std::unique_ptr<LoopbackConnection> accept() = 0;
};

// Bound to 127.0.0.1 on a port the system picks, not inherited by child processes, and
// exclusive on Windows so that no other program can bind the same port over it.
// The error text is the system's description.
[[nodiscard]] std::expected<std::unique_ptr<LoopbackListener>, std::string> listen_loopback();

}  // namespace velmir::os
