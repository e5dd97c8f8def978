// The stand-in engine's cost on one minute of the test speech signal, beside one plain
// pass over the same samples. Reported as the real-time factor (compute time / audio time).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "gguf_writer/gguf_writer.h"
#include "kelvano.h"
#include "speech_signal/speech_signal.h"

namespace {

// Times a session recognising roughly a minute of synthetic speech, then a bare energy sum over
// the same samples as a lower bound. The first call to fixture() builds the text, its audio, the
// model and the session; both benchmarks then share them, and that setup stays outside their timed
// loops. The engine benchmark compares the recognised text with the encoded one before its figures
// count.
const std::string kText =
    "The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs! "
    "How vexingly quick daft zebras jump? Grüße aus Köln, und bis bald.";

struct Fixture {
  std::vector<float> audio;
  std::string text;
  kelvano_model* model = nullptr;
  kelvano_session* session = nullptr;

  Fixture() {
    // Whole copies of kText are added until the estimate reaches 60 s, so the take normally
    // overshoots a minute. That is why the benchmarks work out audio_s from the sample count
    // instead of assuming 60.
    while (noru::speech_signal::speech_duration_seconds(text, "en") < 60.0)
      text += (text.empty() ? "" : " ") + kText;
    audio = noru::speech_signal::encode_speech(text, "en", 16000);
    const auto path = std::filesystem::temp_directory_path() /
                      ("kelvano-bench-" + std::to_string(::getpid()) + ".gguf");
    (void)noru::gguf::write_gguf(path, noru::gguf::speech_model("Bench", "whisper", {"en"}));
    kelvano_init_backends_default();
    kelvano_model_load_params lp;
    kelvano_model_load_params_init(&lp);
    kelvano_model_load_file(path.c_str(), &lp, &model);
    std::filesystem::remove(path);
    kelvano_session_params sp;
    kelvano_session_params_init(&sp);
    kelvano_session_init(model, &sp, &session);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_EngineRun_OneMinute(benchmark::State& state) {
  auto& f = fixture();
  kelvano_run_params p;
  kelvano_run_params_init(&p);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kelvano_run(f.session, f.audio.data(), static_cast<int32_t>(f.audio.size()), &p));
  }
  // Checked once after the loop, so it covers the last run's text and adds nothing to the timing.
  if (f.text != kelvano_full_text(f.session))
    state.SkipWithError("the engine did not recognise the signal");
  const double audio_s = f.audio.size() / 16000.0;
  state.counters["audio_s"] = audio_s;
  // The rate is audio_s times iterations over measured time, then inverted. For 60 s of audio, 10
  // iterations in 3 s give 200, reported as 0.005.
  state.counters["rtf"] = benchmark::Counter(
      audio_s, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EngineRun_OneMinute)->Unit(benchmark::kMillisecond);

// The floor: reading every sample once.
void BM_Reference_OnePass(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    double energy = 0;
    for (float s : f.audio) energy += static_cast<double>(s) * s;
    // Without a use of the sum the compiler could drop the whole loop.
    benchmark::DoNotOptimize(energy);
  }
  const double audio_s = f.audio.size() / 16000.0;
  state.counters["rtf"] = benchmark::Counter(
      audio_s, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Reference_OnePass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
