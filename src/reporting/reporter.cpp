#include "reporting/reporter.h"

#include <algorithm>
#include <exception>

#include "os/console.h"
#include "os/files.h"
#include "reporting/spool.h"
#include "text/unicode.h"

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

std::size_t ReportQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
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

bool ReportQueue::written(ReportJob job, std::optional<SpoolSlot> slot) {
  {
    std::lock_guard lock(mutex_);
    if (!in_flight_) return false;
    written_.push_back(WrittenJob{std::move(job), std::move(slot)});
    in_flight_.reset();
  }
  written_ready_.notify_one();
  return true;
}

bool ReportQueue::has_in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_.has_value();
}

bool ReportQueue::settle_in_flight() {
  std::lock_guard lock(mutex_);
  const bool ours = in_flight_.has_value();
  in_flight_.reset();
  return ours;
}

std::optional<WrittenJob> ReportQueue::pop_written_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  written_ready_.wait_for(lock, timeout, [this] { return !written_.empty() || spooler_gone_ || nudged_; });
  nudged_ = false;
  if (written_.empty()) return std::nullopt;
  WrittenJob job = std::move(written_.front());
  written_.pop_front();
  delivering_ = true;
  delivering_spooled_ = job.slot.has_value();
  return job;
}

void ReportQueue::delivered() {
  std::lock_guard lock(mutex_);
  delivering_ = false;
  delivering_spooled_ = false;
}

void ReportQueue::nudge() {
  {
    std::lock_guard lock(mutex_);
    nudged_ = true;
  }
  written_ready_.notify_all();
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

bool ReportQueue::drained() const {
  std::lock_guard lock(mutex_);
  return spooler_gone_ && written_.empty();
}

void ReportQueue::spooler_ended() {
  {
    std::lock_guard lock(mutex_);
    spooler_gone_ = true;
  }
  written_ready_.notify_all();
}

void ReportQueue::consumer_ended() {
  {
    std::lock_guard lock(mutex_);
    consumer_gone_ = true;
    spooler_gone_ = true;
    jobs_.clear();
  }
  written_ready_.notify_all();
}

TakenJobs ReportQueue::take_all() {
  std::lock_guard lock(mutex_);
  TakenJobs out;
  out.jobs.swap(jobs_);
  if (in_flight_) {
    out.jobs.push_front(std::move(*in_flight_));
    in_flight_.reset();
  }
  // Jobs that could not be written ahead live only here: the ending process tries again.
  std::size_t written = 0;
  std::deque<ReportJob> unwritten;
  for (auto& w : written_) {
    if (w.slot) {
      ++written;
    } else {
      unwritten.push_back(std::move(w.job));
    }
  }
  written_.clear();
  out.jobs.insert(out.jobs.begin(), std::make_move_iterator(unwritten.begin()), std::make_move_iterator(unwritten.end()));
  out.already_spooled = written + (delivering_spooled_ ? 1 : 0);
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
                               std::shared_ptr<std::atomic<std::uint64_t>> dropped,
                               std::function<std::optional<std::string>()> account,
                               std::shared_ptr<std::atomic<std::uint64_t>> unreported,
                               std::function<std::string()> new_id)
    : sender_(std::make_shared<Sender>(std::move(queue))),
      dropped_(std::move(dropped)),
      account_(std::move(account)),
      unreported_(std::move(unreported)),
      new_id_(std::move(new_id)) {}

Handed ReporterHandle::enqueue(ReportJob job) const {
  if (account_) {
    auto account = account_();
    if (!account) {
      if (unreported_) unreported_->fetch_add(1);
      return Handed::NotSignedIn;
    }
    job.account = std::move(*account);
  }
  if (job.report_id.empty() && new_id_) job.report_id = new_id_();
  if (!sender_ || !sender_->queue->try_push(std::move(job))) {
    if (dropped_) dropped_->fetch_add(1);
    return Handed::Dropped;
  }
  return Handed::Queued;
}

void ReporterHandle::session_changed() const {
  if (sender_) sender_->queue->nudge();
}

TakenJobs ReporterHandle::take_queued() const {
  if (!sender_) return TakenJobs{};
  // A write in progress finishes first, so the job it writes is counted, not spooled twice.
  const auto writes = sender_->queue->hold_writes();
  return sender_->queue->take_all();
}

std::size_t spool_queued(const ReporterHandle& handle, const std::string& spool_path,
                         os::Console& console, const std::function<bool()>& time_left) {
  const TakenJobs taken = handle.take_queued();
  std::size_t n = taken.already_spooled;
  for (const ReportJob& job : taken.jobs) {
    if (!time_left()) break;
    append_to_spool(spool_path, to_spooled(job), console);
    ++n;
  }
  return n;
}

void enqueue_report(const ReporterHandle& handle, ReportJob job) { (void)handle.enqueue(std::move(job)); }

// --- delivery ---------------------------------------------------------------------------

namespace {

std::expected<std::string, DeliveryError> deliver_unguarded(const Backend& backend, const ReportJob& job) {
  using Kind = DeliveryError::Kind;
  std::expected<std::string, std::string> token;
  if (backend.bound_token) {
    auto bound = backend.bound_token();
    if (!bound) return std::unexpected(DeliveryError{Kind::Temporary, bound.error()});
    if (!may_carry(*bound, job.account)) {
      return std::unexpected(DeliveryError{Kind::OtherAccount,
                                           "judged while another account was signed in; it waits for that account"});
    }
    token = std::move(bound->token);
  } else {
    token = backend.access_token();
  }
  if (!token) return std::unexpected(DeliveryError{Kind::Temporary, token.error()});

  const auto request = build_evaluate_request(job);
  if (!request) {
    return std::unexpected(DeliveryError{Kind::RefusedLocally, "refused locally: " + request.error()});
  }
  const auto evaluated = call_backend(backend, "POST", "/evaluate", *token, to_json(*request), job.report_id);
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
  const auto ingested = call_backend(backend, "POST", "/events/ingest", *token, to_json(*event), job.report_id);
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

std::string waited_words(std::uint64_t seconds) {
  if (seconds >= 2 * 86400) return std::to_string(seconds / 86400) + " days";
  if (seconds >= 3600) return std::to_string(seconds / 3600) + " h";
  if (seconds >= 60) return std::to_string(seconds / 60) + " min";
  return std::to_string(seconds) + " s";
}

FlushCounts flush_spool(const Backend& backend, const std::string& spool_path, os::Console& console,
                        std::size_t max_bytes, std::uint64_t unix_now) {
  auto pass = SpoolPass::open(spool_path, max_bytes);
  if (!pass) {
    // Another process (a second logon session's agent) is delivering this spool right now.
    if (os::exists(spool_path)) {
      console.out(os::note_line(os::Mark::note,
                                "another Velmir process is delivering the spool; its reports are left to it"));
    }
    return {};
  }
  const LoadedSpool& loaded = pass->loaded();
  FlushCounts counts;
  counts.shed = loaded.unreadable;
  if (loaded.unreadable > 0) {
    console.err(os::note_line(os::Mark::failed, std::to_string(loaded.unreadable) +
                " spooled record(s) could not be read and were dropped"));
  }
  // Claimed: written ahead and on their way, by this process's reporter or another's.
  const auto is_pending = [&](std::size_t i) { return loaded.claimed.size() > i && loaded.claimed[i]; };
  std::size_t waiting = 0;
  for (std::size_t i = 0; i < loaded.records.size(); ++i) {
    if (!is_pending(i)) ++waiting;
  }
  if (waiting == 0 && !loaded.records.empty()) return counts;
  if (loaded.records.empty()) {
    // Only the blanked lines of delivered reports: the file goes.
    if (loaded.unreadable == 0 && !loaded.more && !loaded.content.empty()) (void)pass->finish({}, console);
    return counts;
  }
  // Without a way to mark progress every flush would send the whole spool again.
  if (const auto writable = pass->writable(); !writable) {
    console.err(os::note_line(os::Mark::failed, "the spool cannot be written (" + writable.error() + "); its " +
                std::to_string(loaded.records.size()) + " report(s) wait until it can"));
    return counts;
  }
  console.out(os::note_line(os::Mark::note, std::to_string(waiting) + " report(s) waiting to be delivered"));
  std::vector<KeptRecord> kept;
  std::size_t delivered = 0;
  std::size_t elsewhere = 0;  // bound to an account that is not signed in
  bool stop = false;
  for (std::size_t i = 0; i < loaded.records.size(); ++i) {
    SpooledJob record = loaded.records[i];
    if (stop || is_pending(i)) {
      // Unchanged: its line goes back as it was, without another encryption.
      kept.push_back(KeptRecord{std::move(record), loaded.lines[i]});
      continue;
    }
    // Older records carry no id: one derived from the line stays the same at every attempt,
    // and the record keeps it once it is written again.
    if (record.report_id.empty()) record.report_id = report_id_for_line(loaded.lines[i]);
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
                      text::escape_controls(result.error().text)));
          ++counts.shed;
          done = true;
          break;
        case DeliveryError::Kind::RefusedLocally:
          // It fails the same way every time: keep it, but let the records behind it through.
          kept.push_back(KeptRecord{std::move(record), std::nullopt});
          break;
        case DeliveryError::Kind::OtherAccount:
          if (unix_now != 0 && record.occurred_at != 0 && unix_now > record.occurred_at &&
              unix_now - record.occurred_at > kOtherAccountMaxAgeSeconds) {
            console.err(os::note_line(os::Mark::failed, "dropping a report that waited " +
                                      waited_words(unix_now - record.occurred_at) +
                                      " for another account to sign in here"));
            ++counts.shed;
            done = true;
            break;
          }
          // Kept as it is until its account signs in again; the records behind it go on.
          --record.attempts;
          kept.push_back(KeptRecord{std::move(record), loaded.lines[i]});
          ++elsewhere;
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
  if (elsewhere > 0) {
    console.out(os::note_line(os::Mark::note, std::to_string(elsewhere) +
                " report(s) wait for the account that made them to sign in"));
  }
  if (const auto finished = pass->finish(std::move(kept), console); !finished) {
    console.err(os::note_line(os::Mark::failed, "could not rewrite the spool (" + finished.error() + ")"));
  } else {
    counts.shed += *finished;  // over the spool's bound: gone for good
  }
  counts.delivered = delivered;
  return counts;
}

// --- the thread ---------------------------------------------------------------------------

void ReporterLoop::flush() {
  const auto counts =
      flush_spool(backend_, setup_.spool_path, console_, kSpoolReadBytes, setup_.unix_now ? setup_.unix_now() : 0);
  if (setup_.coverage) {
    setup_.coverage->reports_delivered += counts.delivered;
    setup_.coverage->reports_shed += counts.shed;
  }
}

void ReporterLoop::begin(os::SteadyTime now) {
  flush();
  last_flush_ = now;
  fetch_policy(now);
  heartbeat(now);
}

std::optional<SpoolSlot> ReporterLoop::write_ahead(ReportJob& job, bool to_disk) const {
  // Bound when it was queued; otherwise to the account signed in now.
  if (job.account.empty() && setup_.current_account) job.account = setup_.current_account().value_or("");
  if (job.report_id.empty() && setup_.new_report_id) job.report_id = setup_.new_report_id();
  // From here until the backend has taken it the report survives a crash in the spool,
  // and a flush after a restart sends it (twice at worst, never not at all).
  auto slot = reporting::write_ahead(setup_.spool_path, to_spooled(job), to_disk && setup_.spool_to_disk);
  if (!slot) return std::nullopt;
  return std::move(*slot);
}

void ReporterLoop::deliver(const ReportJob& job, const std::optional<SpoolSlot>& slot) {
  const auto result = deliver_report(backend_, job);
  if (setup_.judged_send) setup_.judged_send(job, result.has_value());
  if (setup_.coverage) ++(result ? setup_.coverage->reports_delivered : setup_.coverage->reports_spooled);
  if (result) {
    console_.out(os::note_line(os::Mark::result, "server: " + text::escape_controls(*result)));
    if (slot) (void)settle_slot(setup_.spool_path, *slot);
    return;
  }
  console_.err(os::note_line(os::Mark::note, "deferred (" + text::escape_controls(result.error().text) + ")"));
  if (slot) {
    // It waits in the spool already; from now on a flush may take it.
    release_slot(setup_.spool_path, *slot);
    return;
  }
  // Not written ahead (the spool could not be written): one more try, which says so when
  // the report is lost; a loss is counted too, since the resident agent's standard error
  // is seen by no one.
  if (!append_to_spool(setup_.spool_path, to_spooled(job), console_) && setup_.coverage) {
    ++setup_.coverage->reports_shed;
    ++setup_.coverage->reports_lost;
  }
}

void ReporterLoop::after_wait(os::SteadyTime now) {
  if (setup_.watch_session) setup_.watch_session();
  if (now - last_flush_ > kFlushInterval) {
    flush();
    last_flush_ = now;
  }
  if (!last_policy_ || now - *last_policy_ > kPolicyInterval) fetch_policy(now);
  if (!last_heartbeat_ || now - *last_heartbeat_ > kHeartbeatInterval) heartbeat(now);
  if (const auto dropped = dropped_.exchange(0); dropped != 0) {
    if (setup_.coverage) setup_.coverage->reports_shed += dropped;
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
