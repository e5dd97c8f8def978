/*
 * Gathers samples until a 512-sample window is there, removes its mean, tapers it, transforms it
 * in place and reduces the bins to 16 bar heights. The plan is shared and constant, while each
 * meter owns the buffer it transforms. Creating and destroying a plan takes the planner lock,
 * because FFTW's planner is not thread-safe; executing one needs no lock.
 */
#include "audio_toolkit/audio/visualizer/spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "core/log/log.h"
#include "zalto_recorder/fft_converter.h"

namespace noru::audio {
namespace {

constexpr float kSampleRate = static_cast<float>(audio::kPipelineRate);

// std::complex<float> and fftwf_complex are both two floats, real part first, so the pointer can
// be reinterpreted.
fftwf_complex* as_fftw(std::complex<float>* p) { return reinterpret_cast<fftwf_complex*>(p); }

std::complex<float>* alloc_spectrum() {
  return reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(kSpectrumWindow));
}

// One bin is 31.25 Hz wide: 400 Hz gives 12.8 and so bin 12, 4,000 Hz gives bin 128. The cap of
// 256 is half the window, past which a real signal's spectrum only mirrors itself.
std::uint16_t bin_of(float hz) {
  const float bin = std::trunc(hz * static_cast<float>(kSpectrumWindow) / kSampleRate);
  return static_cast<std::uint16_t>(std::min(bin, 256.0f));
}

}  // namespace

std::shared_ptr<const SpectrumPlan> SpectrumPlan::make() {
  fftwf_plan plan = nullptr;
  {
    std::lock_guard<std::mutex> planning(zalto::recorder::fftw_planner_lock());
    fftwf_complex* scratch = fftwf_alloc_complex(kSpectrumWindow);
    if (scratch) {
      // Input and output are the same array, which makes this an in-place plan; forward must
      // therefore also pass one buffer for both. The scratch array can go at once, since execution
      // names its own buffer.
      plan = fftwf_plan_dft_1d(static_cast<int>(kSpectrumWindow), scratch, scratch, FFTW_FORWARD,
                               FFTW_ESTIMATE);
      fftwf_free(scratch);
    }
  }
  if (!plan)
    log::fatal("noru_app_lib::audio_toolkit::audio::visualizer",
               "FFTW could not plan the 512-point level transform");
  return std::shared_ptr<const SpectrumPlan>(new SpectrumPlan(plan));
}

SpectrumPlan::~SpectrumPlan() {
  std::lock_guard<std::mutex> planning(zalto::recorder::fftw_planner_lock());
  fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
}

void SpectrumPlan::forward(std::complex<float>* buffer) const {
  fftwf_execute_dft(static_cast<fftwf_plan>(plan_), as_fftw(buffer), as_fftw(buffer));
}

std::array<Band, kSpectrumBands> spectrum_bands() {
  std::array<Band, kSpectrumBands> bands;
  auto edge = [](std::size_t i) {
    // Squaring the fraction makes low bands narrow and high ones wide: band 0 covers bin 12 alone,
    // band 15 covers bins 114 to 127.
    const float f = static_cast<float>(i) / static_cast<float>(kSpectrumBands);
    return 400.0f + 3600.0f * f * f;
  };
  for (std::size_t i = 0; i < kSpectrumBands; ++i) {
    const std::uint16_t start = bin_of(edge(i));
    std::uint16_t end = bin_of(edge(i + 1));
    // Two edges in the same bin would give an empty band, so it gets one bin.
    if (end <= start) end = std::min<std::uint16_t>(start + 1, 256);
    bands[i] = {start, end};
  }
  return bands;
}

std::vector<float> bars_from_spectrum(std::span<const std::complex<float>> spectrum,
                                      std::span<const Band> bands) {
  std::vector<float> bars(bands.size(), 0.0f);
  for (std::size_t b = 0; b < bands.size(); ++b) {
    const Band band = bands[b];
    // A skipped band starts at 0, and the smoothing below may still raise it from its neighbours.
    if (band.start >= band.end || band.end > 256) continue;
    float sum = 0.0f;
    for (std::size_t k = band.start; k < band.end; ++k) {
      const float magnitude = std::hypot(spectrum[k].real(), spectrum[k].imag());
      sum += magnitude * magnitude;
    }
    const float power = sum / static_cast<float>(band.end - band.start);
    // A NaN power fails the comparison and takes the -80 dB of silence, so it cannot reach the
    // bars.
    const float level_db =
        power > 1e-12f ? 20.0f * std::log10(std::sqrt(power) / static_cast<float>(kSpectrumWindow))
                       : -80.0f;
    // Maps -68 dB to 0 and -30 dB to 1. At -49 dB norm is 0.5, and (0.5 × 1.3)^0.7 gives a bar of
    // about 0.74; the bar is full from about -38.8 dB.
    const float norm = std::clamp((level_db + 68.0f) / 38.0f, 0.0f, 1.0f);
    bars[b] = std::clamp(std::pow(norm * 1.3f, 0.7f), 0.0f, 1.0f);
  }
  if (bars.size() >= 3) {
    // The left neighbour is already smoothed when it is read, so a peak trails to the right: 0, 1,
    // 0, 0 becomes 0, 0.7, 0.105, 0. The outer bars stay as they are, and the weights add up to 1,
    // which keeps the range.
    for (std::size_t i = 1; i + 1 < bars.size(); ++i)
      bars[i] = bars[i - 1] * 0.15f + bars[i] * 0.7f + bars[i + 1] * 0.15f;
  }
  return bars;
}

SpectrumMeter::SpectrumMeter(std::shared_ptr<const SpectrumPlan> plan)
    : plan_(std::move(plan)), bands_(spectrum_bands()), spectrum_(alloc_spectrum()) {
  if (!spectrum_)
    log::fatal("noru_app_lib::audio_toolkit::audio::visualizer",
               "out of memory for the level meter");
  // A Hann window, 0 at the first sample and 1 at sample 256, so that the cut ends of the window
  // do not smear energy across the bins.
  for (std::size_t i = 0; i < kSpectrumWindow; ++i)
    window_[i] = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) /
                                         static_cast<float>(kSpectrumWindow)));
  pending_.reserve(2 * kSpectrumWindow);
}

// The source's pointer is set to null so that only one of the two destructors frees the buffer.
SpectrumMeter::SpectrumMeter(SpectrumMeter&& other) noexcept
    : plan_(std::move(other.plan_)),
      window_(other.window_),
      bands_(other.bands_),
      spectrum_(std::exchange(other.spectrum_, nullptr)),
      pending_(std::move(other.pending_)) {}

SpectrumMeter::~SpectrumMeter() {
  if (spectrum_) fftwf_free(spectrum_);
}

std::optional<std::vector<float>> SpectrumMeter::push(std::span<const float> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  if (pending_.size() < kSpectrumWindow) return std::nullopt;
  float sum = 0.0f;
  // Subtracting the mean takes out a constant offset, which the taper would otherwise spread into
  // the neighbouring low bins.
  for (std::size_t i = 0; i < kSpectrumWindow; ++i) sum += pending_[i];
  const float mean = sum / static_cast<float>(kSpectrumWindow);
  for (std::size_t i = 0; i < kSpectrumWindow; ++i)
    spectrum_[i] = {(pending_[i] - mean) * window_[i], 0.0f};
  plan_->forward(spectrum_);
  // With chunks of 480 samples the second push holds 960 and the last 448 are dropped here.
  // Clearing keeps the reserved capacity for the next window.
  pending_.clear();
  return bars_from_spectrum({spectrum_, kSpectrumWindow}, bands_);
}

}  // namespace noru::audio
