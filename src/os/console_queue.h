// A console whose writes never wait on the reader. The agent prints from its hook thread;
// when standard output is a pipe nobody reads (a script that collects the output only at
// the end, a console held in selection), a direct write blocks once the pipe is full, the
// system skips the hook and keys go unjudged. Here each write is queued and a thread of its
// own writes the queue to the console behind it, in order and unchanged. Past `max_bytes`
// queued, text is dropped, and the drop is written in its place with a count.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "os/console.h"

namespace velmir::os {

class QueuedConsole final : public Console {
 public:
  static constexpr std::size_t kDefaultMaxBytes = std::size_t{16} << 20;

  explicit QueuedConsole(Console& sink, std::size_t max_bytes = kDefaultMaxBytes);
  // Writes what is queued, then ends the writer.
  ~QueuedConsole() override;
  QueuedConsole(const QueuedConsole&) = delete;
  QueuedConsole& operator=(const QueuedConsole&) = delete;

  void out(std::string_view text) override { push(false, text); }
  void err(std::string_view text) override { push(true, text); }

  // Waits until everything queued so far has been written, at most `budget`; true when it was.
  bool drain(std::chrono::milliseconds budget);

  // Writes dropped because the queue was full, since the start.
  std::uint64_t dropped() const;

 private:
  struct Item {
    bool err = false;
    std::string text;
    std::uint64_t dropped = 0;  // a drop marker: how many writes were dropped here
  };
  void push(bool err, std::string_view text);
  void run();

  Console& sink_;
  const std::size_t max_bytes_;
  mutable std::mutex mu_;
  std::condition_variable wake_, written_;
  std::deque<Item> queue_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t dropped_total_ = 0;
  std::uint64_t pushed_ = 0, done_ = 0;  // writes accepted (markers included) and written
  bool stop_ = false;
  std::thread writer_;
};

// "(N lines of output dropped: nobody read them in time)\n"
std::string dropped_output_line(std::uint64_t count);

}  // namespace velmir::os
