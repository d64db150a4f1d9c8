// The reporter: a bounded queue that never makes the capture side wait, and the steps of
// the thread that delivers each job (evaluate, then ingest), spools what it cannot
// deliver, re-delivers the spool once a minute, and runs the policy fetch and heartbeat.
// The thread itself is started in runtime/reporter_thread.h.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "os/clock.h"
#include "os/console.h"
#include "reporting/backend.h"
#include "reporting/records.h"
#include "reporting/spool.h"

namespace velmir::reporting {

inline constexpr std::size_t kQueueCapacity = 256;
inline constexpr std::chrono::seconds kFlushInterval{60};
inline constexpr std::chrono::seconds kPolicyInterval{300};
inline constexpr std::chrono::seconds kHeartbeatInterval{900};

// Multi-producer, single-consumer, bounded; pushing never waits.
class ReportQueue {
 public:
  explicit ReportQueue(std::size_t capacity = kQueueCapacity) : capacity_(capacity) {}
  // False when the queue is full or its consumer has ended.
  bool try_push(ReportJob job);
  // Waits up to `timeout` for a job; nothing on time-out or when closed and empty. The job
  // stays the queue's "in flight" job until settle_in_flight.
  std::optional<ReportJob> pop_for(std::chrono::milliseconds timeout);
  // The consumer is done with its job: true when it is still the consumer's to spool, false
  // when take_all handed it over meanwhile.
  bool settle_in_flight();
  // Every sender is gone: the consumer ends once it has taken what is left.
  void close();
  bool closed_and_empty() const;
  // The consumer has ended: later pushes fail.
  void consumer_ended();
  // Takes every job not delivered yet, the one in flight first, leaving the queue empty
  // (a process that ends spools them).
  std::deque<ReportJob> take_all();

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ReportJob> jobs_;
  std::optional<ReportJob> in_flight_;
  std::size_t capacity_;
  bool closed_ = false;
  bool consumer_gone_ = false;
};

// The sending end. Copies share one queue; when the last copy goes, the queue closes.
class ReporterHandle {
 public:
  ReporterHandle() = default;
  ReporterHandle(std::shared_ptr<ReportQueue> queue, std::shared_ptr<std::atomic<std::uint64_t>> dropped);
  void enqueue(ReportJob job) const;
  std::uint64_t dropped_now() const { return dropped_ ? dropped_->load() : 0; }
  // The jobs the thread has not delivered, the one it is delivering first, taken from it.
  std::deque<ReportJob> take_queued() const;

 private:
  struct Sender;
  std::shared_ptr<Sender> sender_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_;
};

// On an orderly end: the jobs still queued go to the spool, so the next start delivers
// them, while `time_left` says yes. Returns how many were spooled.
std::size_t spool_queued(const ReporterHandle& handle, const std::string& spool_path,
                         os::Console& console, const std::function<bool()>& time_left);

// Never blocks: a full queue or an ended thread discards the job and counts it dropped.
void enqueue_report(const ReporterHandle& handle, ReportJob job);

struct DeliveryError {
  enum class Kind : std::uint8_t {
    Temporary,       // try again later (no token, transport, time-out, other statuses)
    Rejected,        // the backend answered 400 or 422, or the event would be rejected
    RefusedLocally,  // the request fails a local check: it can never be sent as it is
  };
  Kind kind = Kind::Temporary;
  std::string text;  // what the console shows
};

// Evaluates and ingests one job; the evaluation's outcome on success.
[[nodiscard]] std::expected<std::string, DeliveryError> deliver_report(const Backend& backend,
                                                         const ReportJob& job);

// Delivers the spool's records in order, at most `max_bytes` of them per flush; see the
// .cpp for the rules. Does nothing while another process flushes the same spool.
void flush_spool(const Backend& backend, const std::string& spool_path, os::Console& console,
                 std::size_t max_bytes = kSpoolReadBytes);

// What the thread needs besides the backend.
struct ReporterSetup {
  std::string spool_path;
  std::function<bool(const Backend&)> fetch_policy;    // true when an envelope was installed
  std::function<bool(const Backend&)> send_heartbeat;  // true when the backend took it
};

// The thread body's steps, driven with `now` so the schedule is tested without waiting.
class ReporterLoop {
 public:
  ReporterLoop(const Backend& backend, ReporterSetup setup, os::Console& console,
               std::atomic<std::uint64_t>& dropped)
      : backend_(backend), setup_(std::move(setup)), console_(console), dropped_(dropped) {}

  // Start: flush the spool, fetch the policy, send the heartbeat.
  void begin(os::SteadyTime now);
  // A job from the queue: deliver it, or defer it to the spool unless `still_ours` says
  // the job was handed over to someone else meanwhile.
  void handle(const ReportJob& job, const std::function<bool()>& still_ours = {});
  // After each wait: the flush, fetch and heartbeat that are due, then the dropped count.
  void after_wait(os::SteadyTime now);
  // One line for a fault that ended a step of the thread; the thread goes on.
  void unexpected_failure(std::string_view what);

 private:
  void fetch_policy(os::SteadyTime now);
  void heartbeat(os::SteadyTime now);

  const Backend& backend_;
  ReporterSetup setup_;
  os::Console& console_;
  std::atomic<std::uint64_t>& dropped_;
  os::SteadyTime last_flush_{};
  std::optional<os::SteadyTime> last_policy_;
  std::optional<os::SteadyTime> last_heartbeat_;
};

}  // namespace velmir::reporting
