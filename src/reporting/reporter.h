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
#include <vector>

#include "os/clock.h"
#include "os/console.h"
#include "reporting/backend.h"
#include "reporting/coverage.h"
#include "reporting/records.h"
#include "reporting/spool.h"

namespace velmir::reporting {

inline constexpr std::size_t kQueueCapacity = 256;
// Flushing each write-ahead to the disk costs milliseconds (bench/spool_bench.cpp): in a
// burst the spooler flushes once for up to this many reports, and always at the burst's
// last one, so no report waits unflushed behind an empty queue.
inline constexpr std::size_t kSpoolFlushEvery = 64;
inline constexpr std::chrono::seconds kFlushInterval{60};
inline constexpr std::chrono::seconds kPolicyInterval{300};
inline constexpr std::chrono::seconds kHeartbeatInterval{900};

// What an ending process takes from the queue: the jobs to spool, and how many more the
// spooler had written to the spool already (waiting for delivery, or being delivered).
struct TakenJobs {
  std::deque<ReportJob> jobs;
  std::size_t already_spooled = 0;
};

// A job the spooler has written ahead: where its line is, or nothing when the spool could
// not be written (the job then lives in memory only until it is delivered).
struct WrittenJob {
  ReportJob job;
  std::optional<SpoolSlot> slot;
};

// Multi-producer, bounded; pushing never waits. Two stages, each with one consumer: the
// spooler takes new jobs and writes each to the spool at once (so a crash while the
// reporter is busy loses nothing), and the reporter delivers what was written.
class ReportQueue {
 public:
  explicit ReportQueue(std::size_t capacity = kQueueCapacity) : capacity_(capacity) {}
  // False when the queue is full or its consumer has ended.
  bool try_push(ReportJob job);
  // New jobs waiting for the spooler.
  std::size_t waiting() const;

  // --- the spooler ---
  // Waits up to `timeout` for a new job; nothing on time-out or when closed and empty. The
  // job stays the queue's "in flight" job until written() or settle_in_flight.
  std::optional<ReportJob> pop_for(std::chrono::milliseconds timeout);
  // Held while a job is written ahead and handed on, so that an ending process's take_all
  // counts it once.
  std::unique_lock<std::mutex> hold_writes() { return std::unique_lock(write_mutex_); }
  // The in-flight job (as `job`, bound to its account) is written, or could not be: it
  // goes to the reporter. False when
  // take_all took it first (the ending process spooled it).
  bool written(ReportJob job, std::optional<SpoolSlot> slot);
  // Whether the job popped last is still the spooler's (take_all has not taken it).
  bool has_in_flight() const;
  // The consumer is done with its job: true when it was still the consumer's, false when
  // take_all handed it over meanwhile.
  bool settle_in_flight();

  // --- the reporter ---
  // Waits up to `timeout` for a written job; it counts as being delivered until delivered().
  std::optional<WrittenJob> pop_written_for(std::chrono::milliseconds timeout);
  void delivered();

  // Wakes the reporter out of its wait for one turn (the stored session changed).
  void nudge();
  // Every sender is gone: the consumers end once they have taken what is left.
  void close();
  bool closed_and_empty() const;  // nothing new is left for the spooler
  bool drained() const;           // nothing is left for the reporter either
  // The spooler has ended: the reporter ends once the written jobs are delivered.
  void spooler_ended();
  // The consumers have ended: later pushes fail.
  void consumer_ended();
  // Takes every job not written to the spool yet, the one in flight first, leaving the
  // queue empty (a process that ends spools them); counts the written ones.
  TakenJobs take_all();

 private:
  mutable std::mutex mutex_;
  std::mutex write_mutex_;
  std::condition_variable ready_;
  std::condition_variable written_ready_;
  std::deque<ReportJob> jobs_;
  std::optional<ReportJob> in_flight_;
  std::deque<WrittenJob> written_;
  bool delivering_ = false;
  bool delivering_spooled_ = false;
  std::size_t capacity_;
  bool closed_ = false;
  bool nudged_ = false;
  bool spooler_gone_ = false;
  bool consumer_gone_ = false;
};

// What became of a job handed to the reporter.
enum class Handed : std::uint8_t {
  Queued,
  Dropped,      // the queue was full or the reporter gone: counted as dropped
  NotSignedIn,  // no one signed in: counted as unreported, nothing leaves this machine
};

// The sending end. Copies share one queue; when the last copy goes, the queue closes.
// It is the one place that decides whether a judged send may be reported at all.
class ReporterHandle {
 public:
  ReporterHandle() = default;
  // With `account` (the account signed in now, from memory), each job is bound to it, and
  // while no one is signed in jobs are not queued at all, only counted in `unreported`:
  // nothing leaves this machine then, not even later.
  // With `new_id`, each job without a report id gets one here, when it is judged.
  ReporterHandle(std::shared_ptr<ReportQueue> queue, std::shared_ptr<std::atomic<std::uint64_t>> dropped,
                 std::function<std::optional<std::string>()> account = {},
                 std::shared_ptr<std::atomic<std::uint64_t>> unreported = nullptr,
                 std::function<std::string()> new_id = {});
  Handed enqueue(ReportJob job) const;
  std::uint64_t dropped_now() const { return dropped_ ? dropped_->load() : 0; }
  std::uint64_t unreported_now() const { return unreported_ ? unreported_->load() : 0; }
  // The stored session changed (a sign-in or sign-out, here or in another process): the
  // reporter looks at it now rather than at its next turn.
  void session_changed() const;
  // The jobs the thread has not delivered, the one it is delivering first, taken from it.
  TakenJobs take_queued() const;

 private:
  struct Sender;
  std::shared_ptr<Sender> sender_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_;
  std::function<std::optional<std::string>()> account_;
  std::shared_ptr<std::atomic<std::uint64_t>> unreported_;
  std::function<std::string()> new_id_;
};

// On an orderly end: the jobs still queued go to the spool, so the next start delivers
// them, while `time_left` says yes. Returns how many were spooled (the one in delivery,
// already there, included).
std::size_t spool_queued(const ReporterHandle& handle, const std::string& spool_path,
                         os::Console& console, const std::function<bool()>& time_left);

// Never blocks: a full queue or an ended thread discards the job and counts it dropped.
void enqueue_report(const ReporterHandle& handle, ReportJob job);

struct DeliveryError {
  enum class Kind : std::uint8_t {
    Temporary,       // try again later (no token, transport, time-out, other statuses)
    Rejected,        // the backend answered 400 or 422, or the event would be rejected
    RefusedLocally,  // the request fails a local check: it can never be sent as it is
    OtherAccount,    // judged under an account that is not signed in: it waits for that one
  };
  Kind kind = Kind::Temporary;
  std::string text;  // what the console shows
};

// Evaluates and ingests one job; the evaluation's outcome on success.
[[nodiscard]] std::expected<std::string, DeliveryError> deliver_report(const Backend& backend,
                                                         const ReportJob& job);

// Delivers the spool's records in order, at most `max_bytes` of them per flush; see the
// .cpp for the rules. Does nothing while another process flushes the same spool (and says
// so). Records claimed by a delivery on its way (written ahead, in any process) are left to it.
// What a flush did: reports the backend took, and reports dropped for good (rejected by the
// server, or lines that could not be read).
struct FlushCounts {
  std::size_t delivered = 0;
  std::size_t shed = 0;
};
// A report judged under another account waits for that account to sign in, but not for
// ever: a spool that keeps a former employee's prompts indefinitely is a liability, and
// after this long its account is not coming back to this computer. The same bound as the
// employee's local history.
inline constexpr std::uint64_t kOtherAccountMaxAgeSeconds = 30ull * 24 * 3600;
// With `unix_now` (Unix seconds; 0: no clock), records waiting for another account longer
// than kOtherAccountMaxAgeSeconds are dropped, and said so.
FlushCounts flush_spool(const Backend& backend, const std::string& spool_path, os::Console& console,
                        std::size_t max_bytes = kSpoolReadBytes, std::uint64_t unix_now = 0);
// "45 s", "12 min", "5 h", "3 days": how long a report has waited, for the console.
std::string waited_words(std::uint64_t seconds);

// What the thread needs besides the backend.
struct ReporterSetup {
  std::string spool_path;
  // The account signed in now, from memory: new jobs are bound to it.
  std::function<std::optional<std::string>()> current_account;
  // A new report id, for jobs that reach the thread without one.
  std::function<std::string()> new_report_id;
  // Each write-ahead flushed to the disk before delivery starts (off only to measure it).
  bool spool_to_disk = kSpoolToDisk;
  // The wall clock in Unix seconds, for the age bound of other accounts' records.
  std::function<std::uint64_t()> unix_now;
  // Looks at the stored session (a sign-out or sign-in by another process); every turn.
  std::function<void()> watch_session;
  std::function<bool(const Backend&)> fetch_policy;    // true when an envelope was installed
  std::function<bool(const Backend&)> send_heartbeat;  // true when the backend took it
  // Told of each job the reporter tried once, and whether the backend took it: the
  // employee's local history. Runs on the reporter thread, never the hooks'.
  std::function<void(const ReportJob&, bool delivered)> judged_send;
  // When given, the reports' fate is counted here for the heartbeat.
  std::shared_ptr<CoverageFeed> coverage;
};

// The thread body's steps, driven with `now` so the schedule is tested without waiting.
class ReporterLoop {
 public:
  ReporterLoop(const Backend& backend, ReporterSetup setup, os::Console& console,
               std::atomic<std::uint64_t>& dropped)
      : backend_(backend), setup_(std::move(setup)), console_(console), dropped_(dropped) {}

  // Start: flush the spool, fetch the policy, send the heartbeat.
  void begin(os::SteadyTime now);
  // The spooler's step: the job bound to the account signed in (when it is not bound
  // yet) and written to the spool; nothing when that failed.
  // With `to_disk` false its line is left to the system's cache: the spooler does so for
  // a report with others queued behind it, whose flush to the disk covers this one too.
  std::optional<SpoolSlot> write_ahead(ReportJob& job, bool to_disk = true) const;
  // The reporter's step: deliver the job, then take its line out of the spool; or leave
  // it there (deferred); one without a line is appended now.
  void deliver(const ReportJob& job, const std::optional<SpoolSlot>& slot);
  // Both steps on one thread.
  void handle(ReportJob job) {
    const auto slot = write_ahead(job);
    deliver(job, slot);
  }
  // After each wait: the flush, fetch and heartbeat that are due, then the dropped count.
  void after_wait(os::SteadyTime now);
  // One line for a fault that ended a step of the thread; the thread goes on.
  void unexpected_failure(std::string_view what);

 private:
  void fetch_policy(os::SteadyTime now);
  void heartbeat(os::SteadyTime now);
  void flush();

  const Backend& backend_;
  ReporterSetup setup_;
  os::Console& console_;
  std::atomic<std::uint64_t>& dropped_;
  os::SteadyTime last_flush_{};
  std::optional<os::SteadyTime> last_policy_;
  std::optional<os::SteadyTime> last_heartbeat_;
};

}  // namespace velmir::reporting
