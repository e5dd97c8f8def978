// The recorder sink's level meter: one 512-point spectrum with its 16 bars per 512-sample
// chunk (32 ms of 16 kHz audio), as a fraction of the chunk's duration.

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio_toolkit/audio/visualizer/spectrum.h"
#include "bench_support.h"

namespace {

using noru::audio::SpectrumMeter;
using noru::audio::SpectrumPlan;

constexpr double kChunkSeconds = 512.0 / 16000.0;

// Sums two tones with amplitudes 0.3 and 0.1, so no sample goes beyond ±0.4. The 512 samples hold
// 220 * 0.032 = 7.04 periods of the lower tone.
std::vector<float> speechlike_chunk() {
  std::vector<float> chunk(512);
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const float t = static_cast<float>(i) / 16000.0f;
    chunk[i] = 0.3f * std::sin(2 * std::numbers::pi_v<float> * 220.0f * t) +
               0.1f * std::sin(2 * std::numbers::pi_v<float> * 1800.0f * t);
  }
  return chunk;
}

void BM_SpectrumPerChunk(benchmark::State& state) {
  // Meter, plan and chunk are made before the loop, so only push is timed.
  SpectrumMeter meter(SpectrumPlan::make());
  const auto chunk = speechlike_chunk();
  for (auto _ : state) benchmark::DoNotOptimize(meter.push(chunk));
}
BENCHMARK(BM_SpectrumPerChunk);

class FractionReporter : public noru::bench::RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    RatioReporter::ReportRuns(runs);
    // Aggregate runs are skipped: a standard deviation taken for a time would be far below the
    // real ones and win the minimum.
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) {
        // The factor 1e-9 holds because the benchmark is registered without a Unit call and so
        // reports nanoseconds.
        const double seconds = run.GetAdjustedRealTime() * 1e-9;
        if (best_ < 0 || seconds < best_) best_ = seconds;
      }
  }
  // Negative until a run has been seen; main then prints no fraction, for example when a filter
  // matches nothing.
  double best_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  FractionReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter);
  if (reporter.best_ > 0)
    std::printf("%-52s %8.4f %%  (goal < 0.5 %%)\n",
                "512-point spectrum per chunk / chunk duration",
                reporter.best_ / kChunkSeconds * 100);
  return 0;
}
