// Worker start to Hello answered (the real worker: the noru executable with
// --transcribe-worker, no GPU), against starting /bin/true through the same process helper
// with the same three pipes and waiting for its end. Prints both medians and their ratio.
// Reported goal: at most 50 ms to Hello.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/process/process.h"
#include "engine_supervisor/supervisor.h"

namespace {

using noru::engine_supervisor::EngineSupervisor;
using noru::engine_supervisor::SupervisorOptions;
using noru::engine_supervisor::WorkerCommandForTests;

std::unique_ptr<EngineSupervisor> make_supervisor() {
  SupervisorOptions options;
  options.log_level = [] { return std::uint8_t{0}; };
  options.worker_command_for_tests = WorkerCommandForTests{NORU_EXE, {}};
  return std::make_unique<EngineSupervisor>(std::move(options));
}

// The worker's stop is not part of the figure: `after` runs it outside the timed part.
template <class After>
bool start_to_hello(EngineSupervisor& engine, After&& after) {
  auto handle = engine.spawn_worker(true, false);
  if (!handle) {
    std::fprintf(stderr, "worker failed: %s\n", handle.error().text().c_str());
    return false;
  }
  after();
  handle->stop();
  return true;
}

bool spawn_true() {
  noru::SpawnOptions options;
  options.program = "/bin/true";
  options.in = options.out = options.err = noru::Stdio::Pipe;
  auto process = noru::Process::spawn(options);
  return process && process->wait().has_value();
}

void BM_WorkerStartToHello(benchmark::State& state) {
  auto engine = make_supervisor();
  for (auto _ : state) {
    if (!start_to_hello(*engine, [&] { state.PauseTiming(); })) {
      state.SkipWithError("the worker did not answer Hello");
      break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WorkerStartToHello)->Unit(benchmark::kMillisecond);

void BM_SpawnBinTrue(benchmark::State& state) {
  for (auto _ : state) {
    if (!spawn_true()) {
      state.SkipWithError("/bin/true did not run");
      break;
    }
  }
}
BENCHMARK(BM_SpawnBinTrue)->Unit(benchmark::kMillisecond);

// `run` gets a callable that marks the end of the timed part.
template <class F>
double median_ms(F&& run, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto end = start;
    if (!run([&] { end = std::chrono::steady_clock::now(); })) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  auto engine = make_supervisor();
  const double hello = median_ms([&](auto mark) { return start_to_hello(*engine, mark); }, 30);
  const double bin_true = median_ms(
      [](auto mark) {
        bool ok = spawn_true();
        mark();
        return ok;
      },
      30);
  if (hello > 0 && bin_true > 0)
    std::printf("worker start to Hello: median %.2f ms; /bin/true: median %.2f ms; ratio %.1f\n",
                hello, bin_true, hello / bin_true);
  benchmark::Shutdown();
  return 0;
}
