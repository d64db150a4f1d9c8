// Drives the agent's reporter from the outside, for whole-program delivery tests and the
// delivery benchmark: report jobs arrive as JSON lines on standard input, go through the
// same queue, thread body, spool, policy fetch and heartbeat as in the agent (with the
// agent's configuration, session and data directory), and the program ends once the
// queue is drained.
//
//   report_driver [--new-connection-per-request] [--print-pid] [--serial] < jobs.jsonl
//   --serial  hands each job over only once the reporter has tried the one before (so each
//             is judged after what the last delivery did to the session), and tells of the
//             sends the hand-off did not report because no one was signed in
//   one job per line: {"text": "...", "destination": "ChatGPT", "capture": "submitted",
//                      "paste": false, "occurred_at": 0}
// Prints the reporter's lines, then "report_driver: done in N ms" on standard error.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "os/clock.h"
#include "os/console.h"
#include "os/http.h"
#include "os/process.h"
#include "reporting/reporter.h"
#include "runtime/reporter_thread.h"
#include "runtime/system_ports.h"
#include "storage/config.h"

namespace {

using namespace velmir;

// For the benchmark's "no reuse" side: every request asks the server to close the
// connection after answering, so the next one opens a new connection.
class CloseEachTime final : public os::HttpClient {
 public:
  explicit CloseEachTime(std::unique_ptr<os::HttpClient> inner) : inner_(std::move(inner)) {}
  std::expected<os::HttpResponse, os::HttpError> send(const os::HttpRequest& request) override {
    os::HttpRequest r = request;
    r.headers.emplace_back("Connection", "close");
    return inner_->send(r);
  }

 private:
  std::unique_ptr<os::HttpClient> inner_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto args = os::command_line_args(argc, argv);
  bool new_connections = false;
  bool serial = false;
  for (const auto& a : args) {
    if (a == "--new-connection-per-request") new_connections = true;
    if (a == "--serial") serial = true;
    if (a == "--print-pid") {
      os::write_stdout("pid " + std::to_string(os::current_process_id()) + "\n");
    }
  }
  const auto parse_job = [](const std::string& line) {
    const auto j = nlohmann::json::parse(line);
    reporting::ReportJob job;
    job.text = j.at("text");
    job.destination = j.value("destination", "ChatGPT");
    job.capture = reporting::capture_kind_from_wire(j.value("capture", "submitted"))
                      .value_or(reporting::CaptureKind::Submitted);
    job.paste = j.value("paste", false);
    job.occurred_at = j.value("occurred_at", std::uint64_t{0});
    job.report_id = j.value("report_id", std::string());
    return job;
  };
  // In serial mode the jobs are read one at a time, as they come: a test may change the
  // world (the configuration, the server) between two of them.
  std::vector<reporting::ReportJob> jobs;
  if (!serial) {
    const std::string input = os::read_stdin_all(std::size_t{1} << 30);
    std::size_t pos = 0;
    while (pos < input.size()) {
      const auto nl = input.find('\n', pos);
      const std::string line = input.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? input.size() : nl + 1;
      if (!line.empty()) jobs.push_back(parse_job(line));
    }
  }

  os::write_stderr("report_driver: " + std::to_string(jobs.size()) + " job(s)\n");
  const os::Env& env = os::process_env();
  const auto config = storage::load_config(env);
  std::shared_ptr<accounts::AuthState> auth = runtime::make_auth_state(config, env);
  auto client = os::make_http_client();
  if (!client) {
    os::write_stderr("report_driver: " + client.error() + "\n");
    return 1;
  }
  std::unique_ptr<os::HttpClient> http = std::move(*client);
  if (new_connections) http = std::make_unique<CloseEachTime>(std::move(http));

  reporting::Backend backend;
  backend.client = http.get();
  backend.api_base = config.api_base;
  backend.access_token = [auth] { return accounts::current_access_token(*auth); };
  // As in the agent: each report bound to the account signed in, and sent under it only.
  backend.bound_token = [auth]() -> std::expected<reporting::BoundToken, std::string> {
    auto c = accounts::current_credentials(*auth);
    if (!c) return std::unexpected(c.error());
    return reporting::BoundToken{c->token, c->user_id, c->email};
  };
  os::StdConsole console;
  std::atomic<std::uint64_t> dropped{0};
  judgement::PolicyStore policy;
  auto setup = runtime::agent_reporter_setup(storage::data_dir(env), env, policy, console);
  setup.current_account = [auth] { return auth->signed_in_account(); };
  setup.watch_session = [auth] { (void)accounts::watch_stored_session(*auth); };
  std::mutex tried_mutex;
  std::condition_variable tried_cv;
  std::size_t tried = 0;
  setup.judged_send = [&](const reporting::ReportJob&, bool) {
    {
      std::lock_guard lock(tried_mutex);
      ++tried;
    }
    tried_cv.notify_all();
  };
  reporting::ReporterLoop loop(backend, std::move(setup), console, dropped);
  auto queue = std::make_shared<reporting::ReportQueue>();
  auto unreported = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto handed_dropped = std::make_shared<std::atomic<std::uint64_t>>(0);

  const auto start = os::steady_now();
  std::thread reporter([&] { runtime::run_reporter(loop, *queue); });
  {
    // The agent's hand-off: its account gate and report ids.
    reporting::ReporterHandle handle(queue, handed_dropped, [auth] { return auth->signed_in_account(); }, unreported,
                                     runtime::new_report_id);
    std::size_t queued = 0;
    const auto hand_over = [&](const reporting::ReportJob& job) {
      // The agent would drop a job when the queue is full; the driver waits instead, so
      // that a test can hand over any number of jobs.
      reporting::Handed handed;
      while ((handed = handle.enqueue(job)) == reporting::Handed::Dropped) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!serial) return;
      if (handed == reporting::Handed::Queued) {
        ++queued;
        std::unique_lock lock(tried_mutex);
        tried_cv.wait(lock, [&] { return tried >= queued; });
        os::write_stderr("report_driver: tried\n");
      } else {
        os::write_stderr("report_driver: not reported\n");
      }
    };
    for (const auto& job : jobs) hand_over(job);
    if (serial) {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (!line.empty() && line != "\r") hand_over(parse_job(line));
      }
    }
  }  // the last handle closes the queue
  reporter.join();
  if (const auto n = unreported->load(); n > 0) {
    os::write_stderr("report_driver: " + std::to_string(n) + " send(s) not reported: no one signed in\n");
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(os::steady_now() - start).count();
  os::write_stderr("report_driver: done in " + std::to_string(ms) + " ms\n");
  return 0;
}
