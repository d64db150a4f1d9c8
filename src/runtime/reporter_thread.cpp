#include "runtime/reporter_thread.h"

#include <exception>
#include <memory>
#include <thread>

#include "os/clock.h"
#include "os/console.h"
#include "os/http.h"
#include "os/process.h"
#include "reporting/heartbeat.h"
#include "reporting/policy_fetch.h"
#include "reporting/spool.h"
#include "runtime/system_ports.h"

namespace velmir::runtime {

void run_reporter(reporting::ReporterLoop& loop, reporting::ReportQueue& queue, std::chrono::milliseconds wait) {
  // Each step on its own: a fault in one flush, fetch or heartbeat is reported and the thread
  // goes on with the next turn (a report's own delivery already turns faults into deferrals).
  const auto step = [&loop](auto&& work) {
    try {
      work();
    } catch (const std::exception& e) {
      loop.unexpected_failure(e.what());
    } catch (...) {
      loop.unexpected_failure("unknown");
    }
  };
  step([&] { loop.begin(os::steady_now()); });
  for (;;) {
    if (auto job = queue.pop_for(wait)) {
      step([&] { loop.handle(*job, [&queue] { return queue.settle_in_flight(); }); });
      (void)queue.settle_in_flight();
    }
    if (queue.closed_and_empty()) break;
    step([&] { loop.after_wait(os::steady_now()); });
  }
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

reporting::ReporterSetup agent_reporter_setup(const std::string& data_dir, const os::Env& env, judgement::PolicyStore& policy,
                                   os::Console& console) {
  reporting::ReporterSetup setup;
  setup.spool_path = reporting::spool_path(data_dir);
  setup.fetch_policy = [&policy, &console](const reporting::Backend& backend) {
    bool installed = false;
    reporting::fetch_policy_distribution(backend, policy, console, &installed);
    return installed;
  };
  setup.send_heartbeat = [data_dir, &env](const reporting::Backend& backend) {
    return reporting::send_heartbeat(
        backend, [&] { return installation_id_value(data_dir, env); }, reporting::device_name(env));
  };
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
  os::Console& console = config.console ? *config.console : state->own_console;
  state->queue = std::make_shared<reporting::ReportQueue>();
  state->dropped = std::make_shared<std::atomic<std::uint64_t>>(0);

  state->loop = std::make_unique<reporting::ReporterLoop>(state->backend, agent_reporter_setup(config.data_dir, *config.env, *config.policy, console),
                                               console, *state->dropped);

  reporting::ReporterHandle handle(state->queue, state->dropped);
  try {
    std::thread([state]() noexcept {
      os::set_current_thread_name("velmir-reporter");
      try {
        run_reporter(*state->loop, *state->queue);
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
