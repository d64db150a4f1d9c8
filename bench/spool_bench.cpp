// What writing each report to the spool before its delivery costs, side by side with the
// delivery it protects (against an in-memory backend, so the network's share is zero and
// the ratio is the worst case):
//   report/deliver_only   evaluate + ingest bodies built, parsed, "sent"; nothing on disk
//   report/write_ahead_unflushed  the same, with the report written to the spool first
//                         (one encrypted line appended, claimed) and taken out once
//                         accepted, the line left to the system's cache
//   report/write_ahead    the same, the line flushed to the disk before delivery starts
//                         (what the agent does: it survives a power cut)
// Runs against a scratch data folder and data key.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "os/console.h"
#include "os/http.h"
#include "os/process.h"
#include "reporting/reporter.h"
#include "reporting/spool.h"

namespace {

using namespace velmir;

class InstantBackend final : public os::HttpClient {
 public:
  std::expected<os::HttpResponse, os::HttpError> send(const os::HttpRequest& request) override {
    if (request.url.ends_with("/evaluate")) {
      return os::HttpResponse{200, R"({"outcome":"allowed","tenant_bundle_version":4,"global_snapshot_version":2})"};
    }
    return os::HttpResponse{200, ""};
  }
};

struct Scratch {
  std::filesystem::path dir;
  Scratch() {
    dir = std::filesystem::temp_directory_path() / ("velmir-spool-bench-" + std::to_string(os::current_process_id()));
    std::filesystem::create_directories(dir / "keys");
#ifndef _WIN32
    ::setenv("XDG_CONFIG_HOME", (dir / "keys").c_str(), 1);
#endif
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

reporting::ReportJob typical_job() {
  reporting::ReportJob job;
  job.text = "Please summarise the attached quarterly figures for region 7 and compare them with "
             "last year's order #4521; keep it under 200 words.";
  job.destination = "ChatGPT";
  job.capture = reporting::CaptureKind::Submitted;
  job.occurred_at = 1767225600;
  return job;
}

void run(benchmark::State& state, bool write_ahead, bool to_disk = reporting::kSpoolToDisk) {
  static Scratch scratch;
  InstantBackend http;
  reporting::Backend backend;
  backend.client = &http;
  backend.api_base = "http://127.0.0.1:9/api";
  backend.access_token = []() -> std::expected<std::string, std::string> { return std::string("tok"); };
  reporting::ReporterSetup setup;
  setup.spool_path = reporting::spool_path((scratch.dir / "data").string());
  setup.spool_to_disk = to_disk;
  std::filesystem::create_directories(scratch.dir / "data");
  os::CaptureConsole console;
  std::atomic<std::uint64_t> dropped{0};
  reporting::ReporterLoop loop(backend, setup, console, dropped);
  const auto job = typical_job();
  for (auto _ : state) {
    if (write_ahead) {
      loop.handle(job);
    } else {
      loop.deliver(job, std::nullopt);
    }
    console.stdout_text.clear();
  }
  if (std::filesystem::exists(setup.spool_path)) state.SkipWithError("a delivered report stayed in the spool");
}

void deliver_only(benchmark::State& state) { run(state, false); }
void write_ahead(benchmark::State& state) { run(state, true); }
void write_ahead_unflushed(benchmark::State& state) { run(state, true, false); }

BENCHMARK(deliver_only)->Name("report/deliver_only")->UseRealTime();
BENCHMARK(write_ahead_unflushed)->Name("report/write_ahead_unflushed")->UseRealTime();
BENCHMARK(write_ahead)->Name("report/write_ahead")->UseRealTime();

}  // namespace
