// The capture resampler next to libsoxr at its high-quality setting, on the same minute of
// audio in the same run: throughput, and the stop-band rejection and sine SNR of both, side by
// side. The quality is measured first; a converter that fails it is not timed.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <soxr.h>

#include "bench_support.h"
#include "capture/resampler/resampler.h"

namespace {

using zalto::recorder::ChunkConsumer;
using zalto::recorder::Resampler;

// Compares two sample-rate converters to 16 kHz, first on quality and then on speed. For each
// input rate, main builds one of each, runs test tones through both, compares their output lengths
// on a minute of audio, and registers a benchmark for each. Ours and Soxr offer the same run(),
// which feeds the input in equal pieces and drains the delayed samples, so measure() and the
// benchmarks treat them alike. The registered lambdas point at converters and inputs owned by
// main, which must live until the runs end. A failed check at either rate ends the program before
// any timing.
constexpr std::uint32_t kOutRate = 16000;
constexpr std::size_t kPiece = 2400;  // what one delivery-thread drain hands over at 48 kHz
// 10 ms of output at 16 kHz.
constexpr std::size_t kChunk = 160;

// Counts the frames; keeps them when asked.
struct Sink : ChunkConsumer {
  void on_chunk(std::span<const float> samples, std::size_t frames) override {
    // The parameter hides the member of the same name, hence the explicit this.
    this->frames += frames;
    if (keep)
      keep->insert(keep->end(), samples.begin(), samples.begin() + static_cast<long>(frames));
  }
  std::size_t frames = 0;
  std::vector<float>* keep = nullptr;
};

class Ours {
 public:
  explicit Ours(std::uint32_t in_rate) : r_(*Resampler::create(in_rate, kOutRate, 1, kChunk)) {}
  std::size_t run(std::span<const float> in, std::vector<float>* keep = nullptr) {
    Sink sink;
    sink.keep = keep;
    // The same converter serves the test tones, the length check and the timed runs, so leftovers
    // of the previous signal have to be cleared first.
    r_.reset();
    for (std::size_t at = 0; at < in.size(); at += kPiece)
      (void)r_.push_input(in.subspan(at, std::min(kPiece, in.size() - at)), sink);
    (void)r_.flush_tail(sink);
    // Comes after flush_tail, which can still add samples to the chunk being filled; this hands
    // over what is left in it.
    r_.emit_last_chunk(sink);
    return sink.frames;
  }

 private:
  Resampler r_;
};

class Soxr {
 public:
  // Room for 19200 frames. A piece of 2400 shrinks to 800 frames from 48 kHz and about 871 from
  // 44.1 kHz, so the buffer is far larger than one piece needs.
  explicit Soxr(std::uint32_t in_rate) : out_(8 * kPiece) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    s_ = soxr_create(in_rate, kOutRate, 1, &error, &io, &quality, nullptr);
    if (error) std::fprintf(stderr, "soxr_create: %s\n", error);
  }
  ~Soxr() { soxr_delete(s_); }
  // The class owns a raw handle; a copy would delete it a second time.
  Soxr(const Soxr&) = delete;
  Soxr& operator=(const Soxr&) = delete;

  std::size_t run(std::span<const float> in, std::vector<float>* keep = nullptr) {
    // Makes the converter ready for a fresh signal with the same settings, which is needed after
    // the end-of-input drain below.
    soxr_clear(s_);
    std::size_t frames = 0;
    auto take = [&](std::size_t n) {
      frames += n;
      if (keep) keep->insert(keep->end(), out_.begin(), out_.begin() + static_cast<long>(n));
    };
    for (std::size_t at = 0; at < in.size(); at += kPiece) {
      std::size_t idone = 0, odone = 0;
      soxr_process(s_, in.data() + at, std::min(kPiece, in.size() - at), &idone, out_.data(),
                   out_.size(), &odone);
      take(odone);
    }
    // A null input tells libsoxr that the signal is over. The drain repeats until nothing comes
    // out, since the delayed samples need not fit in one call.
    for (;;) {  // end of input: the delayed samples
      std::size_t odone = 0;
      soxr_process(s_, nullptr, 0, nullptr, out_.data(), out_.size(), &odone);
      if (odone == 0) break;
      take(odone);
    }
    return frames;
  }

 private:
  soxr_t s_ = nullptr;
  std::vector<float> out_;
};

std::vector<float> sine(double hz, std::uint32_t rate, std::size_t frames, double amplitude) {
  std::vector<float> s(frames);
  for (std::size_t i = 0; i < frames; ++i)
    s[i] = static_cast<float>(amplitude *
                              std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return s;
}

// A minute of tones and noise, the same for both sides.
std::vector<float> minute(std::uint32_t rate) {
  // The fixed seed gives the same noise each time the program runs, so results can be compared
  // between runs.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  auto a = sine(440, rate, 60 * rate, 0.3);
  auto b = sine(3000, rate, 60 * rate, 0.2);
  // The peaks add up to at most 0.3 + 0.2 + 0.05 = 0.55, well inside the range of -1 to 1.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i] + noise(rng);
  return a;
}

// Residual of the best fit a sin + b cos at `hz` over the steady middle of `out`, in dB
// below the fitted sine.
double snr_db(const std::vector<float>& out, double hz) {
  // Leaves out a quarter second, 4000 samples, at each end, where the converter is still starting
  // up or running out. Two seconds of output leave about 24000 samples to judge. The output must
  // be longer than 8000 samples, or the range is empty or wraps.
  const std::size_t from = kOutRate / 4, to = out.size() - kOutRate / 4;
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / kOutRate;
    const double s = std::sin(w), c = std::cos(w);
    // Sums for a least-squares fit. Fitting both a sine and a cosine finds amplitude and phase
    // together, so a delay or a small gain change in the converter does not count as noise.
    ss += s * s, sc += s * c, cc += c * c, ys += out[i] * s, yc += out[i] * c;
  }
  // Solves the two equations by Cramer's rule. The determinant is clearly above zero because sine
  // and cosine are nearly orthogonal over so many periods.
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double signal = 0, residual = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / kOutRate;
    const double fit = a * std::sin(w) + b * std::cos(w);
    signal += fit * fit;
    residual += (out[i] - fit) * (out[i] - fit);
  }
  // A ratio of powers, hence the factor 10: 80 dB means the residual holds a hundred-millionth of
  // the sine's power.
  return 10 * std::log10(signal / residual);
}

// The range must not be empty, since the sum is divided by its length.
double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

struct Quality {
  double snr = 0;        // 1 kHz sine, dB
  double rejection = 0;  // worst over tones above the output band, dB
};

template <class Engine>
Quality measure(Engine& engine, std::uint32_t in_rate) {
  Quality q;
  std::vector<float> out;
  engine.run(sine(1000, in_rate, 2 * in_rate, 0.5), &out);
  q.snr = snr_db(out, 1000);
  // A start value above any real result, so the first tone replaces it and the minimum keeps the
  // worst one.
  q.rejection = 1e9;
  for (double hz : {8200.0, 9000.0, 10000.0, 12000.0, 16000.0, 20000.0, 21500.0}) {
    // A tone at or above half the input rate can't be represented in the input. At 44.1 kHz the
    // limit is 22050 Hz, so the list passes whole for both rates used here.
    if (hz >= in_rate / 2.0) continue;
    // run() appends to the vector, so the previous tone has to be emptied out first.
    out.clear();
    engine.run(sine(hz, in_rate, 2 * in_rate, 0.5), &out);
    // Each of these tones lies above 8000 Hz, the highest frequency the output can hold, so
    // whatever level remains has leaked through the filter.
    const double level = rms(out, kOutRate / 4, out.size() - kOutRate / 4);
    // The input sine has an RMS of 0.5 / sqrt(2), about 0.354; an output RMS of 0.0000354
    // therefore gives 80 dB. The floor of 1e-30 avoids dividing by zero when the output is silent.
    q.rejection =
        std::min(q.rejection, 20 * std::log10(0.5 / std::sqrt(2.0) / std::max(level, 1e-30)));
  }
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t rates[] = {48000, 44100};
  std::vector<std::string> report;
  std::vector<std::string> opens;
  bool ok = true;
  // Kept alive until the benchmarks have run.
  std::vector<std::vector<float>> inputs;
  inputs.reserve(std::size(rates));  // the benchmarks hold references into it
  std::vector<std::unique_ptr<Ours>> ours;
  std::vector<std::unique_ptr<Soxr>> theirs;
  for (std::uint32_t rate : rates) {
    // The first open of a size plans its transforms; FFTW's wisdom makes the next one quick.
    const auto t0 = std::chrono::steady_clock::now();
    ours.push_back(std::make_unique<Ours>(rate));
    const auto t1 = std::chrono::steady_clock::now();
    { Ours again(rate); }
    // The second converter is already destroyed here, so the "again" figure includes its teardown.
    const auto t2 = std::chrono::steady_clock::now();
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    opens.push_back(fmt::format("{:>5} -> 16000 Hz  open {:.1f} ms, again {:.1f} ms", rate,
                                ms(t1 - t0), ms(t2 - t1)));
    theirs.push_back(std::make_unique<Soxr>(rate));
    const Quality a = measure(*ours.back(), rate);
    const Quality b = measure(*theirs.back(), rate);
    report.push_back(fmt::format("{:>5} -> 16000 Hz  stop-band rejection  {:7.1f} dB   {:7.1f} dB",
                                 rate, a.rejection, b.rejection));
    report.push_back(fmt::format("{:>5} -> 16000 Hz  1 kHz sine SNR       {:7.1f} dB   {:7.1f} dB",
                                 rate, a.snr, b.snr));
    // Only our converter has to reach 80 dB; libsoxr's figures are printed for comparison.
    if (a.snr < 80 || a.rejection < 80) ok = false;

    inputs.push_back(minute(rate));
    const auto& in = inputs.back();
    // A minute should give about 960000 frames from each. The check below allows a difference of
    // 1000, or 62.5 ms, and subtracts as signed values because either count may be larger.
    const std::size_t n_ours = ours.back()->run(in), n_theirs = theirs.back()->run(in);
    // Ours carries the converter's delay at the start; libsoxr trims its own.
    if (std::abs(static_cast<long>(n_ours) - static_cast<long>(n_theirs)) > 1000) ok = false;

    // Plain pointers to the converters themselves, which stay put when the vectors of owners grow.
    Ours* o = ours.back().get();
    Soxr* t = theirs.back().get();
    // Capturing in by reference binds to the element of inputs, not to the loop's local name, so
    // it remains valid after this pass of the loop.
    benchmark::RegisterBenchmark(fmt::format("resample/{}/ours", rate).c_str(),
                                 [o, &in](benchmark::State& state) {
                                   for (auto _ : state) benchmark::DoNotOptimize(o->run(in));
                                 })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(fmt::format("resample/{}/soxr", rate).c_str(),
                                 [t, &in](benchmark::State& state) {
                                   for (auto _ : state) benchmark::DoNotOptimize(t->run(in));
                                 })
        ->Unit(benchmark::kMillisecond);
  }
  if (!ok) {
    std::printf("the resampler fails its quality check; not timed\n");
    for (const auto& line : report) std::printf("%s\n", line.c_str());
    return 1;
  }

  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter);
  std::printf("\nspeed-up over the reference (one minute of mono audio):\n");
  // The names are rebuilt from the rate exactly as they were registered, which is how the reporter
  // finds the two results.
  for (std::uint32_t rate : rates) {
    reporter.speed_up(fmt::format("resample {} -> 16000 Hz vs libsoxr HQ", rate),
                      {fmt::format("resample/{}/ours", rate)},
                      {fmt::format("resample/{}/soxr", rate)}, "goal >= 1.0");
  }
  std::printf("\nquality                                       ours    libsoxr HQ\n");
  for (const auto& line : report) std::printf("%s\n", line.c_str());
  std::printf("\nresampler creation (transform planning)\n");
  for (const auto& line : opens) std::printf("%s\n", line.c_str());
  benchmark::Shutdown();
  return 0;
}
