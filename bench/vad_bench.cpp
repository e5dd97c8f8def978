// VAD gating per chunk: what the recorder sink spends on one chunk of the size the detector
// frames (earshot 256 samples, the stand-in Silero 512), as a fraction of the chunk's
// duration. Goal: below 0.5 %. The audio is the test speech signal, so the smoothing wrapper
// moves through onsets, speech and hang-overs as it does in a dictation.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "audio_toolkit/vad/earshot_vad.h"
#include "audio_toolkit/vad/silero_vad.h"
#include "audio_toolkit/vad/smoothed_vad.h"
#include "gguf_writer/gguf_writer.h"
#include "speech_signal/speech_signal.h"

namespace {

namespace vad = noru::vad;

const std::vector<float>& speech() {
  static const std::vector<float> samples = noru::speech_signal::encode_speech(
      "the quick brown fox jumps over the lazy dog. then it rests a while.", "en", 16000);
  return samples;
}

void gate(benchmark::State& state, vad::VoiceActivityDetector& detector) {
  const auto& audio = speech();
  const std::size_t chunk = detector.frame_size();
  const std::size_t chunks = audio.size() / chunk;
  std::size_t at = 0, speech_chunks = 0;
  for (auto _ : state) {
    auto got = detector.push_frame(std::span<const float>(audio).subspan(at * chunk, chunk));
    if (!got) {
      state.SkipWithError(got.error().message.c_str());
      return;
    }
    speech_chunks += std::holds_alternative<vad::Speech>(*got);
    if (++at == chunks) at = 0;
  }
  if (state.iterations() >= static_cast<benchmark::IterationCount>(chunks) && speech_chunks == 0)
    state.SkipWithError("the detector heard no speech");
  // Gating time as a percentage of the chunk's duration (printed with an "s" unit suffix).
  state.counters["pct_of_chunk"] = benchmark::Counter(
      static_cast<double>(chunk) / 16000.0 / 100.0,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Gating_Earshot256(benchmark::State& state) {
  vad::SmoothedVad detector(std::make_unique<vad::EarshotVad>());
  gate(state, detector);
}
BENCHMARK(BM_Gating_Earshot256);

void BM_Gating_Silero512(benchmark::State& state) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("noru-vad-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto model = noru::gguf::speech_model("Silero VAD", "silero", {});
  model.metadata.emplace_back("kelvano.role", noru::gguf::Value::string("vad"));
  const auto path = dir / "vad.gguf";
  auto written = noru::gguf::write_gguf(path, model);
  auto inner = written ? vad::SileroVad::open(path) : tl::unexpected(written.error());
  std::filesystem::remove_all(dir);
  if (!inner) {
    state.SkipWithError(inner.error().message.c_str());
    return;
  }
  vad::SmoothedVad detector(std::move(*inner));
  gate(state, detector);
}
BENCHMARK(BM_Gating_Silero512);

}  // namespace

BENCHMARK_MAIN();
