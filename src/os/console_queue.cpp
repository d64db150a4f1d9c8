/*
 * QueuedConsole puts a byte-bounded queue and one writer thread in front of a Console that may
 * block. push only queues under the mutex, and run writes the items in order outside it. drain
 * waits for what was pushed before the call, and the destructor stops the thread only once the
 * queue is empty.
 */
#include "os/console_queue.h"

namespace velmir::os {

std::string dropped_output_line(std::uint64_t count) {
  return "(" + std::to_string(count) + (count == 1 ? " line" : " lines") +
         " of output dropped: nobody read them in time)\n";
}

QueuedConsole::QueuedConsole(Console& sink, std::size_t max_bytes)
    : sink_(sink), max_bytes_(max_bytes), writer_([this] { run(); }) {}

QueuedConsole::~QueuedConsole() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  writer_.join();
}

void QueuedConsole::push(bool err, std::string_view text) {
  if (text.empty()) return;
  {
    std::lock_guard lock(mu_);
    // Over the byte cap the text is dropped. A run of drops shares one marker item, which is
    // written to err as dropped_output_line with its count.
    if (queued_bytes_ + text.size() > max_bytes_) {
      ++dropped_total_;
      if (!queue_.empty() && queue_.back().dropped != 0) {
        ++queue_.back().dropped;
        // A merged drop returns before ++pushed_, so pushed_ counts queue items, which is what
        // done_ counts.
        return;
      }
      queue_.push_back(Item{true, {}, 1});
    } else {
      queue_.push_back(Item{err, std::string(text), 0});
      queued_bytes_ += text.size();
    }
    ++pushed_;
  }
  wake_.notify_one();
}

void QueuedConsole::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything is written
    Item item = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= item.text.size();
    lock.unlock();
    // The sink may block (a full pipe): only this thread waits for it.
    try {
      const std::string text = item.dropped != 0 ? dropped_output_line(item.dropped) : std::move(item.text);
      if (item.err) {
        sink_.err(text);
      } else {
        sink_.out(text);
      }
    } catch (...) {
    }
    // Sink exceptions are swallowed above, so the thread keeps going and done_ still advances;
    // otherwise drain would wait out its budget.
    lock.lock();
    ++done_;
    written_.notify_all();
  }
}

bool QueuedConsole::drain(std::chrono::milliseconds budget) {
  std::unique_lock lock(mu_);
  const std::uint64_t target = pushed_;
  return written_.wait_for(lock, budget, [&] { return done_ >= target; });
}

std::uint64_t QueuedConsole::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_total_;
}

}  // namespace velmir::os
