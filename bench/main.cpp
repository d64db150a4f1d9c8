// Runs every benchmark and, after the usual console table, prints for each case with a
// ".../velmir" (or ".../velmir_ssse3", ".../velmir_sse2") run how the other runs of the same case compare with it,
// and a table of each path's MB/s and its time over memchr's: medians when
// repetitions are requested, of CPU time (the machines these run on are shared, and
// waiting for a core is not work).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const std::string name = r.run_name.str();
      const std::size_t slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      auto& row = cases_[name.substr(0, slash)];
      row[name.substr(slash + 1)] = r.GetAdjustedCPUTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                    benchmark::GetTimeUnitMultiplier(r.time_unit);
      const auto bytes = r.counters.find("bytes_per_second");
      if (bytes != r.counters.end()) rates_[name] = bytes->second.value;
      if (order_.empty() || order_.back() != name.substr(0, slash)) order_.push_back(name.substr(0, slash));
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    // One table per instruction path of ours: "velmir" (the best the processor has) and,
    // where measured, "velmir_sse2"; the other engines run as they always do.
    for (const char* own_name : {"velmir", "velmir_ssse3", "velmir_sse2"}) {
      bool header = false;
      for (const auto& name : order_) {
        const auto& row = cases_[name];
        const auto own = row.find(own_name);
        if (own == row.end() || own->second <= 0) continue;
        if (!header) {
          std::printf("\n%-34s %12s   %s\n", "case", (std::string(own_name) + " ns").c_str(),
                      "others: CPU ns (ours is N x faster)");
          header = true;
        }
        std::printf("%-34s %12.0f  ", name.c_str(), own->second);
        for (const auto& [engine, ns] : row) {
          if (engine.starts_with("velmir")) continue;
          std::printf(" %s %.0f (%.2fx)", engine.c_str(), ns, ns / own->second);
        }
        std::printf("\n");
      }
    }
    // Each instruction path against the floor: MB/s, and its time over memchr's time over
    // the same bytes (both from this run).
    const char* const paths[] = {"velmir", "velmir_ssse3", "velmir_sse2", "hyperscan", "hyperscan_noavx2"};
    bool header = false;
    for (const auto& name : order_) {
      const auto& row = cases_[name];
      const auto floor = row.find("memchr");
      if (floor == row.end() || floor->second <= 0 || !row.contains("velmir")) continue;
      if (!header) {
        std::printf("\n%-34s %14s", "case: MB/s (time / memchr)", "memchr");
        for (const char* p : paths) std::printf(" %22s", p);
        std::printf("\n");
        header = true;
      }
      std::printf("%-34s %14.0f", name.c_str(), rate(name, "memchr"));
      for (const char* p : paths) {
        const auto it = row.find(p);
        if (it == row.end()) {
          std::printf(" %22s", "-");
          continue;
        }
        char cell[64];
        std::snprintf(cell, sizeof cell, "%.0f (%.1fx)", rate(name, p), it->second / floor->second);
        std::printf(" %22s", cell);
      }
      std::printf("\n");
    }
    std::fflush(stdout);
  }

 private:
  std::map<std::string, std::map<std::string, double>> cases_;
  std::vector<std::string> order_;
  std::map<std::string, double> rates_;  // bytes per second by full run name

  double rate(const std::string& name, const char* engine) const {
    const auto it = rates_.find(name + "/" + engine);
    return it == rates_.end() ? 0 : it->second / 1e6;
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
