#pragma once
// What every benchmark of ours shares: interleaved repetitions, and ratios against the
// reference printed from the fastest run of each side.

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

namespace noru::bench {

// Collects each run's time so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The fastest repetition: this machine's noise only ever adds time.
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const double t = run.GetAdjustedRealTime();
      auto [it, inserted] = times_.try_emplace(run.run_name.str(), t);
      if (!inserted && t < it->second) it->second = t;
    }
  }

  // Prints theirs / ours: above 1 is faster than the reference.
  void speed_up(std::string_view label, const std::vector<std::string>& ours,
                const std::vector<std::string>& theirs, const char* goal) const {
    print(label, theirs, ours, goal);
  }
  // Prints ours / theirs: below 1 is cheaper than the reference.
  void cost(std::string_view label, const std::vector<std::string>& ours,
            const std::vector<std::string>& theirs, const char* goal) const {
    print(label, ours, theirs, goal);
  }

 private:
  std::optional<double> total(const std::vector<std::string>& names) const {
    double sum = 0;
    for (const auto& name : names) {
      auto it = times_.find(name);
      if (it == times_.end()) return std::nullopt;
      sum += it->second;
    }
    return sum;
  }
  void print(std::string_view label, const std::vector<std::string>& top,
             const std::vector<std::string>& bottom, const char* goal) const {
    auto a = total(top);
    auto b = total(bottom);
    if (!a || !b) return;
    std::printf("%-52.*s %6.2fx  (%s)\n", static_cast<int>(label.size()), label.data(), *a / *b,
                goal);
  }

  std::map<std::string, double> times_;
};

// Runs the registered benchmarks, `repetitions` times each and interleaved (unless the command
// line says otherwise), so a slow phase of the machine hits both sides of a pair.
inline void run_interleaved(int argc, char** argv, RatioReporter& reporter, int repetitions = 7) {
  std::vector<char*> args(argv, argv + argc);
  std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  for (std::string* flag : {&repeat, &interleave}) {
    const std::string name = flag->substr(0, flag->find('='));
    if (std::none_of(args.begin(), args.end(),
                     [&](const char* a) { return std::string_view(a).starts_with(name); }))
      args.push_back(flag->data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks(&reporter);
}

}  // namespace noru::bench
