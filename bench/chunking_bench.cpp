// Chunking one hour of the test speech signal at its pauses, as a fraction of the audio's
// duration. Goal: below 0.1 %. "Replay" feeds the chunker the in-process detector's
// probabilities, computed once beforehand, so it times the chunking alone; "Earshot" runs the
// detector as well. Blocks of 100 ms are what the live worker pushes; the batch transcription
// pushes the whole recording at once. Each run checks that the chunks are exactly the audio.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio_toolkit/chunking/chunker.h"
#include "audio_toolkit/vad/earshot_vad.h"
#include "bench_support.h"
#include "speech_signal/speech_signal.h"

namespace {

namespace chunking = noru::chunking;
namespace vad = noru::vad;

constexpr std::size_t kHour = 3600 * chunking::kSampleRate;

const std::vector<float>& hour_of_speech() {
  static const std::vector<float> samples = [] {
    std::string text;
    for (int i = 0; text.size() < 60'000; ++i)
      text += "sentence " + std::to_string(i) + " tells of the quick brown fox and its day. ";
    std::vector<float> one = noru::speech_signal::encode_speech(text, "en", 16000);
    std::vector<float> out;
    out.reserve(kHour);
    while (out.size() < kHour)
      out.insert(out.end(), one.begin(), one.begin() + std::min(one.size(), kHour - out.size()));
    return out;
  }();
  return samples;
}

const std::vector<float>& hour_probabilities() {
  static const std::vector<float> p = [] {
    const auto& audio = hour_of_speech();
    vad::EarshotVad detector;
    const std::size_t whole = audio.size() / vad::kEarshotFrameSize * vad::kEarshotFrameSize;
    return detector.speech_probabilities(std::span(audio).first(whole)).value();
  }();
  return p;
}

// Answers the probabilities computed beforehand, frame by frame in stream order.
class ReplayVad final : public vad::VadBackendDetector {
 public:
  noru::Result<std::vector<float>> speech_probabilities(std::span<const float> samples) override {
    const auto& all = hour_probabilities();
    const std::size_t n = samples.size() / vad::kEarshotFrameSize;
    std::vector<float> out(n, 0.0f);
    for (std::size_t i = 0; i < n && next_ + i < all.size(); ++i) out[i] = all[next_ + i];
    next_ += n;
    return out;
  }
  noru::Result<vad::VadFrame> push_frame(std::span<const float>) override { return vad::Noise{}; }
  std::uint32_t frame_size() const override { return vad::kEarshotFrameSize; }
  void reset() override { next_ = 0; }

 private:
  std::size_t next_ = 0;
};

template <class Detector>
void chunk_hour(benchmark::State& state) {
  const auto& audio = hour_of_speech();
  hour_probabilities();
  const std::size_t block = state.range(0) == 0 ? audio.size() : 1600;
  double total_seconds = 0;
  std::size_t chunks = 0;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    chunking::LongFormChunker chunker(
        []() -> noru::Result<std::unique_ptr<vad::VadBackendDetector>> {
          return std::make_unique<Detector>();
        });
    std::size_t out = 0;
    chunks = 0;
    bool seamless = true;
    const auto take = [&](const std::vector<std::vector<float>>& got) {
      for (const auto& chunk : got) {
        seamless = seamless && chunk.size() <= chunking::kMaxChunkSamples &&
                   std::equal(chunk.begin(), chunk.end(), audio.begin() + out);
        out += chunk.size();
        ++chunks;
      }
    };
    for (std::size_t at = 0; at < audio.size(); at += block) {
      chunker.push_samples(std::span(audio).subspan(at, std::min(block, audio.size() - at)));
      take(chunker.cut_while_streaming());
    }
    take(chunker.cut_remaining());
    total_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!seamless || out != audio.size() || chunker.vad_failed()) {
      state.SkipWithError("the chunks are not the audio");
      return;
    }
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["pct_of_real_time"] =
      100.0 * total_seconds / static_cast<double>(state.iterations()) / 3600.0;
}

BENCHMARK_TEMPLATE(chunk_hour, ReplayVad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(chunk_hour, vad::EarshotVad)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter);
  return 0;
}
