// decode_audio_file on ten minutes of audio in each format, against the ffmpeg tool turning the
// same file into 16 kHz mono f32 in the same run; then the two outputs compared (SNR after
// aligning them by cross-correlation: ours keeps the encoder delay, ffmpeg trims it).

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "audio_toolkit/audio/decode/decode.h"
#include "bench_support.h"
#include "noru_test/ffmpeg.h"
#include "noru_test/temp_dir.h"

namespace {

using noru::test_support::run_ffmpeg;

using Format = noru::test_support::MediaFormat;

const Format kFormats[] = {
    {"mp3", "clip.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
    {"aac", "clip.m4a", {"-c:a", "aac", "-b:a", "128k"}},
    {"flac", "clip.flac", {"-c:a", "flac"}},
    {"opus", "clip.opus", {"-c:a", "libopus", "-b:a", "96k", "-ar", "48000"}},
    {"vorbis", "clip.ogg", {"-c:a", "libvorbis", "-q:a", "4"}},
    {"wav", "clip.wav", {"-c:a", "pcm_s16le"}},
};

// The reference: what `ffmpeg -i F -ac 1 -ar 16000 -f f32le -` writes.
std::vector<float> reference(const std::string& ffmpeg, const std::string& path) {
  auto bytes =
      run_ffmpeg(ffmpeg, {"-i", path, "-ac", "1", "-ar", "16000", "-f", "f32le", "-"}, true);
  if (!bytes) return {};
  std::vector<float> out(bytes->size() / 4);
  std::memcpy(out.data(), bytes->data(), out.size() * 4);
  return out;
}

// The lag of `ours` against `ref` (ours[k + lag] ~ ref[k]) within ±2000 samples, by
// cross-correlation over two seconds from the tenth second on.
long best_lag(const std::vector<float>& ours, const std::vector<float>& ref) {
  constexpr long kMaxLag = 2000, kFrom = 160000, kLength = 32000;
  long best = 0;
  double best_sum = -1e300;
  for (long lag = -kMaxLag; lag <= kMaxLag; ++lag) {
    double sum = 0;
    for (long k = kFrom; k < kFrom + kLength; ++k)
      sum += static_cast<double>(ours[static_cast<std::size_t>(k + lag)]) *
             ref[static_cast<std::size_t>(k)];
    if (sum > best_sum) {
      best_sum = sum;
      best = lag;
    }
  }
  return best;
}

struct Match {
  double gain = 0;  // ffmpeg's level over ours
  double snr_db = 0;
};

// Signal to difference over the overlap after alignment, away from both ends, with ours
// scaled by the least-squares gain: ffmpeg mixes stereo down at -3 dB per channel (0.707 L +
// 0.707 R), where we take the plain mean.
Match compare(const std::vector<float>& ours, const std::vector<float>& ref, long lag) {
  const auto over = [&](auto&& f) {
    for (std::size_t k = 16000; k + 16000 < ref.size(); ++k) {
      const long at = static_cast<long>(k) + lag;
      if (at >= 0 && static_cast<std::size_t>(at) < ours.size())
        f(static_cast<double>(ours[static_cast<std::size_t>(at)]), static_cast<double>(ref[k]));
    }
  };
  double cross = 0, own = 0;
  over([&](double o, double r) { cross += o * r, own += o * o; });
  const double gain = cross / std::max(own, 1e-30);
  double signal = 0, noise = 0;
  over([&](double o, double r) { signal += r * r, noise += (gain * o - r) * (gain * o - r); });
  return {gain, 10 * std::log10(signal / std::max(noise, 1e-30))};
}

}  // namespace

int main(int argc, char** argv) {
  const auto ffmpeg = noru::test_support::ffmpeg_for_reference();
  if (!ffmpeg) return 0;
  const std::string& tool = *ffmpeg;
  noru::test_support::TempDir dir;
  // Ten minutes of stereo 44.1 kHz: two tones drifting in level, and noise, different per
  // channel, so that neither codec nor mix-down has an easy time.
  const std::string source = (dir / "source.wav").string();
  auto made =
      run_ffmpeg(tool,
                 {"-f", "lavfi", "-i",
                  "aevalsrc=0.3*sin(2*PI*440*t)*(0.6+0.4*sin(2*PI*0.3*t))+0.1*sin(2*PI*2900*t)+"
                  "0.05*(random(0)-0.5)|0.25*sin(2*PI*660*t)+0.1*sin(2*PI*5100*t)*sin(2*PI*0.7*t)+"
                  "0.05*(random(1)-0.5):s=44100:d=600",
                  "-c:a", "pcm_f32le", "-y", source},
                 false);
  if (!made) {
    std::printf("could not make the source clip: %s\n", made.error().message.c_str());
    return 1;
  }
  std::vector<std::string> paths;
  paths.reserve(std::size(kFormats));  // the benchmarks hold references into it
  std::vector<std::string> quality;
  for (const Format& f : kFormats) {
    auto encoded = noru::test_support::encode_media(tool, source, f, dir.path());
    if (!encoded) {
      std::printf("could not make the %s clip: %s\n", f.name, encoded.error().message.c_str());
      return 1;
    }
    paths.push_back(encoded->string());
    const std::string& path = paths.back();

    // Check the output before trusting a time.
    auto ours = noru::decode::decode_audio_file(path);
    const std::vector<float> ref = reference(tool, path);
    if (!ours || ref.size() < 10 * 16000) {
      std::printf("%s: %s\n", f.name,
                  ours ? "ffmpeg gave no reference" : ours.error().message.c_str());
      return 1;
    }
    const long lag = best_lag(*ours, ref);
    const Match match = compare(*ours, ref, lag);
    quality.push_back(
        fmt::format("{:<7} {:>9} samples (ffmpeg {:>9}), lag {:>5}, gain {:.4f}, SNR {:6.1f} dB",
                    f.name, ours->size(), ref.size(), lag, match.gain, match.snr_db));

    benchmark::RegisterBenchmark(
        fmt::format("decode/{}/ours", f.name).c_str(),
        [&path](benchmark::State& state) {
          for (auto _ : state) benchmark::DoNotOptimize(noru::decode::decode_audio_file(path));
        })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(fmt::format("decode/{}/ffmpeg", f.name).c_str(),
                                 [&path, &tool](benchmark::State& state) {
                                   for (auto _ : state)
                                     benchmark::DoNotOptimize(reference(tool, path));
                                 })
        ->Unit(benchmark::kMillisecond);
  }

  // Each run takes a second or so: three repetitions unless the command line says otherwise.
  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter, 3);
  std::printf("\ncost against ffmpeg -ac 1 -ar 16000 -f f32le (ten minutes of audio):\n");
  for (const Format& f : kFormats)
    reporter.cost(fmt::format("decode {} vs ffmpeg", f.name),
                  {fmt::format("decode/{}/ours", f.name)},
                  {fmt::format("decode/{}/ffmpeg", f.name)}, "goal <= 1.1x");
  std::printf("\nours against ffmpeg's output, aligned by cross-correlation:\n");
  for (const auto& line : quality) std::printf("%s\n", line.c_str());
  benchmark::Shutdown();
  return 0;
}
