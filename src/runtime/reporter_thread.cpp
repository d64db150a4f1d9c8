#include "runtime/reporter_thread.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "os/clock.h"
#include "os/console.h"
#include "os/files.h"
#include "os/http.h"
#include "os/process.h"
#include "os/random.h"
#include "text/unicode.h"
#include "reporting/heartbeat.h"
#include "reporting/history.h"
#include "reporting/policy_fetch.h"
#include "reporting/spool.h"
#include "runtime/system_ports.h"

namespace velmir::runtime {

namespace {

// Runs `work`, turning any fault into one line: each step of a thread stands alone.
template <typename Work>
void step(reporting::ReporterLoop& loop, Work&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    loop.unexpected_failure(e.what());
  } catch (...) {
    loop.unexpected_failure("unknown");
  }
}

// "velmir-spooler": writes each new job to the spool as it comes, whatever the reporter is
// waiting for, and hands it on.
void run_spooler(reporting::ReporterLoop& loop, reporting::ReportQueue& queue,
                 std::chrono::milliseconds wait) noexcept {
  try {
    os::set_current_thread_name("velmir-spooler");
    std::size_t unflushed = 0;
    for (;;) {
      if (auto job = queue.pop_for(wait)) {
        std::optional<reporting::SpoolSlot> slot;
        auto writes = queue.hold_writes();
        if (!queue.has_in_flight()) continue;  // an ending process took it and spools it
        // One flush to the disk per burst (within a bound): it covers every line before it.
        const bool to_disk = queue.waiting() == 0 || ++unflushed >= reporting::kSpoolFlushEvery;
        if (to_disk) unflushed = 0;
        step(loop, [&] { slot = loop.write_ahead(*job, to_disk); });
        // Taken meanwhile by an ending process, which spooled it: once more in the spool
        // at worst.
        (void)queue.written(std::move(*job), std::move(slot));
      }
      if (queue.closed_and_empty()) break;
    }
  } catch (...) {
  }
  queue.spooler_ended();
}

}  // namespace

void run_reporter(reporting::ReporterLoop& loop, reporting::ReportQueue& queue, std::chrono::milliseconds wait) {
  // Each step on its own: a fault in one flush, fetch or heartbeat is reported and the thread
  // goes on with the next turn (a report's own delivery already turns faults into deferrals).
  std::thread spooler;
  try {
    spooler = std::thread([&loop, &queue, wait] { run_spooler(loop, queue, wait); });
  } catch (...) {
    // Without the second thread the jobs are still written ahead, one at a time below.
  }
  step(loop, [&] { loop.begin(os::steady_now()); });
  for (;;) {
    if (!spooler.joinable()) {
      if (auto job = queue.pop_for(wait)) {
        std::optional<reporting::SpoolSlot> slot;
        step(loop, [&] { slot = loop.write_ahead(*job); });
        (void)queue.written(std::move(*job), std::move(slot));
      } else if (queue.closed_and_empty()) {
        queue.spooler_ended();
      }
    }
    if (auto written = queue.pop_written_for(spooler.joinable() ? wait : std::chrono::milliseconds(0))) {
      step(loop, [&] { loop.deliver(written->job, written->slot); });
      queue.delivered();
    }
    if (queue.drained()) break;
    step(loop, [&] { loop.after_wait(os::steady_now()); });
  }
  if (spooler.joinable()) spooler.join();
  queue.consumer_ended();
}

namespace {

// Stands in when the platform's HTTP stack cannot start: every call fails as a transport
// failure, so reports go to the spool instead of being lost.
class UnavailableClient final : public os::HttpClient {
 public:
  explicit UnavailableClient(std::string why) : why_(std::move(why)) {}
  std::expected<os::HttpResponse, os::HttpError> send(const os::HttpRequest&) override {
    return std::unexpected(os::HttpError{why_, 0});
  }

 private:
  std::string why_;
};

struct ReporterThreadState {
  std::unique_ptr<os::HttpClient> client;
  reporting::Backend backend;
  os::StdConsole own_console;
  std::unique_ptr<reporting::ReporterLoop> loop;
  std::shared_ptr<reporting::ReportQueue> queue;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped;
};

}  // namespace

std::string unreported_count_path(const std::string& data_dir) {
  return os::join_path(data_dir, "unreported.txt");
}

std::optional<std::uint64_t> unreported_count(const std::string& data_dir) {
  const auto text = os::read_file(unreported_count_path(data_dir), 32);
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9' || n > UINT64_MAX / 10 - 1) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::string new_report_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (const auto random = os::random_bytes(bytes.size()); random && random->size() == bytes.size()) {
    std::copy(random->begin(), random->end(), bytes.begin());
    return reporting::report_id_from(bytes);
  }
  // Without the generator: unique enough from the clock, the process and a counter.
  static std::atomic<std::uint64_t> counter{0};
  const auto seed = std::to_string(os::unix_nanos_now()) + "/" + std::to_string(os::current_process_id()) + "/" +
                    std::to_string(counter.fetch_add(1));
  return reporting::report_id_for_line(seed);
}

bool heartbeat_coverage_enabled(const os::Env& env) { return env.get("VELMIR_HEARTBEAT_COVERAGE") != "0"; }

reporting::ReporterSetup agent_reporter_setup(const std::string& data_dir, const os::Env& env, judgement::PolicyStore& policy,
                                   os::Console& console, std::shared_ptr<reporting::CoverageFeed> coverage) {
  reporting::ReporterSetup setup;
  setup.spool_path = reporting::spool_path(data_dir);
  setup.new_report_id = new_report_id;
  setup.unix_now = [] { return os::unix_seconds_now(); };
  setup.fetch_policy = [&policy, &console](const reporting::Backend& backend) {
    bool installed = false;
    reporting::fetch_policy_distribution(backend, policy, console, &installed);
    return installed;
  };
  if (coverage && heartbeat_coverage_enabled(env)) {
    // The period runs from the last heartbeat the backend took; the record lives with the
    // thread's setup, on the reporter thread only.
    setup.send_heartbeat = [data_dir, &env, &console, &policy, coverage,
                            record = std::make_shared<reporting::CoverageRecord>()](const reporting::Backend& backend) {
      const auto counts = coverage->snapshot();
      const auto body = [&]() -> std::optional<nlohmann::ordered_json> {
        const auto spooled = reporting::load_spool(reporting::spool_path(data_dir), console);
        return record->body(counts, coverage->ui_automation.load(),
                            reporting::oldest_spooled_age(spooled, os::unix_seconds_now()),
                            reporting::detectors_coverage(policy.detectors().current().get()));
      };
      const bool taken = reporting::send_heartbeat(
          backend, [&] { return installation_id_value(data_dir, env); }, reporting::device_name(env), body);
      if (taken) record->sent(counts);
      return taken;
    };
  } else {
    setup.send_heartbeat = [data_dir, &env](const reporting::Backend& backend) {
      return reporting::send_heartbeat(
          backend, [&] { return installation_id_value(data_dir, env); }, reporting::device_name(env));
    };
  }
  setup.coverage = std::move(coverage);
  return setup;
}

std::expected<reporting::ReporterHandle, std::string> start_reporter(ReporterConfig config) {
  if (config.env == nullptr || config.policy == nullptr) {
    return std::unexpected(std::string("spawn reporter thread: no environment or policy store given"));
  }
  auto state = std::make_shared<ReporterThreadState>();
  if (auto client = os::make_http_client()) {
    state->client = std::move(*client);
  } else {
    state->client = std::make_unique<UnavailableClient>(client.error());
  }
  state->backend.client = state->client.get();
  state->backend.api_base = config.api_base;
  state->backend.access_token = std::move(config.access_token);
  std::shared_ptr<std::atomic<std::uint64_t>> unreported;
  std::function<std::optional<std::string>()> account;
  if (config.auth) {
    auto auth = config.auth;
    if (!state->backend.access_token) {
      state->backend.access_token = [auth] { return accounts::current_access_token(*auth); };
    }
    state->backend.bound_token = [auth]() -> std::expected<reporting::BoundToken, std::string> {
      auto credentials = accounts::current_credentials(*auth);
      if (!credentials) return std::unexpected(std::move(credentials.error()));
      return reporting::BoundToken{std::move(credentials->token), std::move(credentials->user_id),
                                   std::move(credentials->email)};
    };
    account = [auth] { return auth->signed_in_account(); };
    unreported = std::make_shared<std::atomic<std::uint64_t>>(0);
  }
  os::Console& console = config.console ? *config.console : state->own_console;
  state->queue = std::make_shared<reporting::ReportQueue>();
  state->dropped = std::make_shared<std::atomic<std::uint64_t>>(0);

  auto setup = agent_reporter_setup(config.data_dir, *config.env, *config.policy, console, config.coverage);
  if (config.keep_history) {
    setup.judged_send = [path = reporting::history_path(config.data_dir), &console](const reporting::ReportJob& job,
                                                                                  bool delivered) {
      if (auto added = reporting::append_history(path, job, delivered, os::unix_seconds_now()); !added) {
        console.err(os::note_line(os::Mark::note, "history not kept: " + text::escape_controls(added.error())));
      }
    };
  }
  if (config.auth) {
    setup.current_account = account;
    // The count of sends judged while no one was signed in, for --status in another
    // process; written when it changes (and once at start, which resets an older run's).
    setup.watch_session = [auth = config.auth, unreported, path = unreported_count_path(config.data_dir),
                           shown = std::make_shared<std::optional<std::uint64_t>>()] {
      (void)accounts::watch_stored_session(*auth);
      const std::uint64_t n = unreported->load();
      if (*shown != n && os::write_file_atomic(path, std::to_string(n))) *shown = n;
    };
  }
  state->loop = std::make_unique<reporting::ReporterLoop>(state->backend, std::move(setup), console, *state->dropped);

  reporting::ReporterHandle handle(state->queue, state->dropped, account, unreported, new_report_id);
  try {
    std::thread([state]() noexcept {
      os::set_current_thread_name("velmir-reporter");
      try {
        run_reporter(*state->loop, *state->queue, kSessionWatchInterval);
      } catch (...) {
        // Nothing crosses the thread's edge; later jobs count as dropped, and that is said.
        state->queue->consumer_ended();
        os::write_stderr(os::note_line(os::Mark::failed, "the reporter stopped; later reports are dropped"));
      }
    }).detach();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("spawn reporter thread: ") + e.what());
  }
  return handle;
}

}  // namespace velmir::runtime
