#include "reporting/reporter.h"

#include <exception>

#include "os/console.h"
#include "reporting/spool.h"

namespace velmir::reporting {

namespace {

// Only the backend's own verdict on this report makes it undeliverable for good: a status
// of 400 or 422 from the call that carried it. Digits in other error texts do not count.
DeliveryError::Kind kind_of(const os::HttpError& error) {
  return error.status == 400 || error.status == 422 ? DeliveryError::Kind::Rejected
                                                    : DeliveryError::Kind::Temporary;
}

}  // namespace

// --- queue ------------------------------------------------------------------------------

bool ReportQueue::try_push(ReportJob job) {
  {
    std::lock_guard lock(mutex_);
    if (consumer_gone_ || jobs_.size() >= capacity_) return false;
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

std::optional<ReportJob> ReportQueue::pop_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [this] { return !jobs_.empty() || closed_; });
  if (jobs_.empty()) return std::nullopt;
  ReportJob job = std::move(jobs_.front());
  jobs_.pop_front();
  in_flight_ = job;
  return job;
}

bool ReportQueue::settle_in_flight() {
  std::lock_guard lock(mutex_);
  const bool ours = in_flight_.has_value();
  in_flight_.reset();
  return ours;
}

void ReportQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

bool ReportQueue::closed_and_empty() const {
  std::lock_guard lock(mutex_);
  return closed_ && jobs_.empty();
}

void ReportQueue::consumer_ended() {
  std::lock_guard lock(mutex_);
  consumer_gone_ = true;
  jobs_.clear();
}

std::deque<ReportJob> ReportQueue::take_all() {
  std::lock_guard lock(mutex_);
  std::deque<ReportJob> out;
  out.swap(jobs_);
  if (in_flight_) {
    out.push_front(std::move(*in_flight_));
    in_flight_.reset();
  }
  return out;
}

// Closes the queue when the last handle goes. Built in place and never copied: a copy
// would close the queue when the original is destroyed.
struct ReporterHandle::Sender {
  explicit Sender(std::shared_ptr<ReportQueue> q) : queue(std::move(q)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    if (queue) queue->close();
  }
  std::shared_ptr<ReportQueue> queue;
};

ReporterHandle::ReporterHandle(std::shared_ptr<ReportQueue> queue,
                               std::shared_ptr<std::atomic<std::uint64_t>> dropped)
    : sender_(std::make_shared<Sender>(std::move(queue))), dropped_(std::move(dropped)) {}

void ReporterHandle::enqueue(ReportJob job) const {
  if (!sender_ || !sender_->queue->try_push(std::move(job))) {
    if (dropped_) dropped_->fetch_add(1);
  }
}

std::deque<ReportJob> ReporterHandle::take_queued() const {
  return sender_ ? sender_->queue->take_all() : std::deque<ReportJob>{};
}

std::size_t spool_queued(const ReporterHandle& handle, const std::string& spool_path,
                         os::Console& console, const std::function<bool()>& time_left) {
  std::size_t n = 0;
  for (const ReportJob& job : handle.take_queued()) {
    if (!time_left()) break;
    append_to_spool(spool_path, to_spooled(job), console);
    ++n;
  }
  return n;
}

void enqueue_report(const ReporterHandle& handle, ReportJob job) { handle.enqueue(std::move(job)); }

// --- delivery ---------------------------------------------------------------------------

namespace {

std::expected<std::string, DeliveryError> deliver_unguarded(const Backend& backend, const ReportJob& job) {
  using Kind = DeliveryError::Kind;
  const auto token = backend.access_token();
  if (!token) return std::unexpected(DeliveryError{Kind::Temporary, token.error()});

  const auto request = build_evaluate_request(job);
  if (!request) {
    return std::unexpected(DeliveryError{Kind::RefusedLocally, "refused locally: " + request.error()});
  }
  const auto evaluated = call_backend(backend, "POST", "/evaluate", *token, to_json(*request));
  if (!evaluated) {
    return std::unexpected(DeliveryError{kind_of(evaluated.error()), "evaluate: " + evaluated.error().text});
  }
  const auto response = parse_evaluate_response(evaluated->body);
  if (!response) {
    return std::unexpected(DeliveryError{Kind::Temporary, "evaluate decode: " + response.error()});
  }
  const auto event = build_ingest_event(job, *response);
  if (!event) {
    if (event.error().kind == EventError::Kind::VersionsMissing) {
      return std::unexpected(DeliveryError{Kind::Temporary, event.error().message});
    }
    return std::unexpected(DeliveryError{Kind::Rejected, "would be rejected: " + event.error().message});
  }
  const auto ingested = call_backend(backend, "POST", "/events/ingest", *token, to_json(*event));
  if (!ingested) {
    return std::unexpected(DeliveryError{kind_of(ingested.error()), "ingest: " + ingested.error().text});
  }
  return response->outcome;
}

}  // namespace

std::expected<std::string, DeliveryError> deliver_report(const Backend& backend, const ReportJob& job) {
  // One odd answer or a fault in a library must cost at most this report's turn, never the
  // thread: the report is kept and tried again like any other temporary failure.
  try {
    return deliver_unguarded(backend, job);
  } catch (const std::exception& e) {
    return std::unexpected(DeliveryError{DeliveryError::Kind::Temporary, std::string("unexpected failure: ") + e.what()});
  } catch (...) {
    return std::unexpected(DeliveryError{DeliveryError::Kind::Temporary, "unexpected failure"});
  }
}

void flush_spool(const Backend& backend, const std::string& spool_path, os::Console& console,
                 std::size_t max_bytes) {
  auto pass = SpoolPass::open(spool_path, max_bytes);
  if (!pass) return;  // another process is delivering this spool right now
  const LoadedSpool& loaded = pass->loaded();
  if (loaded.unreadable > 0) {
    console.err(os::note_line(os::Mark::failed, std::to_string(loaded.unreadable) +
                " spooled record(s) could not be read and were dropped"));
  }
  if (loaded.records.empty()) return;
  // Without a way to mark progress every flush would send the whole spool again.
  if (const auto writable = pass->writable(); !writable) {
    console.err(os::note_line(os::Mark::failed, "the spool cannot be written (" + writable.error() + "); its " +
                std::to_string(loaded.records.size()) + " report(s) wait until it can"));
    return;
  }
  console.out(os::note_line(os::Mark::note, std::to_string(loaded.records.size()) +
              " report(s) waiting to be delivered"));
  std::vector<KeptRecord> kept;
  std::size_t delivered = 0;
  bool stop = false;
  for (std::size_t i = 0; i < loaded.records.size(); ++i) {
    SpooledJob record = loaded.records[i];
    if (stop) {
      // Unchanged: its line goes back as it was, without another encryption.
      kept.push_back(KeptRecord{std::move(record), loaded.lines[i]});
      continue;
    }
    const auto result = deliver_report(backend, to_report_job(record));
    bool done = false;
    if (result) {
      ++delivered;
      done = true;
    } else {
      ++record.attempts;
      switch (result.error().kind) {
        case DeliveryError::Kind::Rejected:
          console.err(os::note_line(os::Mark::failed, "dropping a report the server rejected: " +
                      result.error().text));
          done = true;
          break;
        case DeliveryError::Kind::RefusedLocally:
          // It fails the same way every time: keep it, but let the records behind it through.
          kept.push_back(KeptRecord{std::move(record), std::nullopt});
          break;
        case DeliveryError::Kind::Temporary:
          // The backend or the session is not there: keep this and everything after it in
          // order, and spend no more time-outs on this flush.
          kept.push_back(KeptRecord{std::move(record), std::nullopt});
          stop = true;
          break;
      }
    }
    if (done) {
      if (const auto marked = pass->mark_done(i); !marked) {
        // This one may go out again; stop before the next could too.
        console.err(os::note_line(os::Mark::failed, "could not mark a delivered report in the spool (" +
                    marked.error() + "); it may be sent again"));
        stop = true;
      }
    }
  }
  if (delivered > 0) {
    console.out(os::note_line(os::Mark::result, "delivered " + std::to_string(delivered) +
                " spooled report(s)"));
  }
  if (const auto finished = pass->finish(std::move(kept), console); !finished) {
    console.err(os::note_line(os::Mark::failed, "could not rewrite the spool (" + finished.error() + ")"));
  }
}

// --- the thread ---------------------------------------------------------------------------

void ReporterLoop::begin(os::SteadyTime now) {
  flush_spool(backend_, setup_.spool_path, console_);
  last_flush_ = now;
  fetch_policy(now);
  heartbeat(now);
}

void ReporterLoop::handle(const ReportJob& job, const std::function<bool()>& still_ours) {
  const auto result = deliver_report(backend_, job);
  if (result) {
    console_.out(os::note_line(os::Mark::result, "server: " + *result));
    return;
  }
  console_.err(os::note_line(os::Mark::note, "deferred (" + result.error().text + ")"));
  // Handed over while it was being delivered: the new holder has spooled it already.
  if (still_ours && !still_ours()) return;
  append_to_spool(setup_.spool_path, to_spooled(job), console_);
}

void ReporterLoop::after_wait(os::SteadyTime now) {
  if (now - last_flush_ > kFlushInterval) {
    flush_spool(backend_, setup_.spool_path, console_);
    last_flush_ = now;
  }
  if (!last_policy_ || now - *last_policy_ > kPolicyInterval) fetch_policy(now);
  if (!last_heartbeat_ || now - *last_heartbeat_ > kHeartbeatInterval) heartbeat(now);
  if (const auto dropped = dropped_.exchange(0); dropped != 0) {
    console_.err(os::note_line(os::Mark::failed, std::to_string(dropped) +
                 " report(s) dropped: queue full"));
  }
}

void ReporterLoop::fetch_policy(os::SteadyTime now) {
  if (setup_.fetch_policy && setup_.fetch_policy(backend_)) last_policy_ = now;
}

void ReporterLoop::heartbeat(os::SteadyTime now) {
  if (setup_.send_heartbeat && setup_.send_heartbeat(backend_)) last_heartbeat_ = now;
}

void ReporterLoop::unexpected_failure(std::string_view what) {
  console_.err(os::note_line(os::Mark::failed, "reporter: unexpected failure: " + std::string(what)));
}

}  // namespace velmir::reporting
