// Runs every benchmark and, after the usual console table, prints for each case with a
// ".../velmir" (or ".../velmir_sse2") run how the other runs of the same case compare with it: medians when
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
      if (order_.empty() || order_.back() != name.substr(0, slash)) order_.push_back(name.substr(0, slash));
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    // One table per instruction path of ours: "velmir" (the best the processor has) and,
    // where measured, "velmir_sse2"; the other engines run as they always do.
    for (const char* own_name : {"velmir", "velmir_sse2"}) {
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
    std::fflush(stdout);
  }

 private:
  std::map<std::string, std::map<std::string, double>> cases_;
  std::vector<std::string> order_;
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
