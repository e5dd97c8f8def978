#include "capture/resampler/fft_converter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>
#include <vector>

#include <fftw3.h>

namespace zalto::recorder {
namespace {

// Beyond this a session would hold hundreds of megabytes of transform buffers: only coprime
// rates far above any capture device's get there.
constexpr std::uint64_t kMaxFramesPerBlockPair = std::uint64_t{1} << 22;

struct FloatFree {
  void operator()(float* p) const { fftwf_free(p); }
};
struct ComplexFree {
  void operator()(fftwf_complex* p) const { fftwf_free(p); }
};
struct PlanDestroy {
  void operator()(fftwf_plan p) const {
    std::lock_guard lock(fftw_planner_lock());
    fftwf_destroy_plan(p);
  }
};
using RealBuffer = std::unique_ptr<float[], FloatFree>;
using ComplexBuffer = std::unique_ptr<fftwf_complex[], ComplexFree>;
using Plan = std::unique_ptr<std::remove_pointer_t<fftwf_plan>, PlanDestroy>;

// The four-term Blackman-Harris window over n + 1 points, at point j.
double blackman_harris(std::size_t j, std::size_t n) {
  const double x = 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n);
  return 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

class FftConverter final : public Converter {
 public:
  FftConverter(FftBlockSizes sizes, std::size_t channels)
      : n_in_(sizes.n_in),
        n_out_(sizes.n_out),
        delay_(sizes.delay),
        channels_(channels),
        kept_bins_(std::min(n_in_, n_out_) + 1),
        tail_(n_out_ * channels, 0.0f),
        response_(kept_bins_) {}

  // Plans the transforms (the forward one keeps its input: the block's zero padding must
  // stay) and computes the filter's spectrum; false when FFTW refuses a plan.
  bool build(std::uint32_t in_rate, std::uint32_t out_rate) {
    const std::size_t ch = channels_;
    time_in_.reset(fftwf_alloc_real(2 * n_in_ * ch));
    spectrum_in_.reset(fftwf_alloc_complex((n_in_ + 1) * ch));
    spectrum_out_.reset(fftwf_alloc_complex((n_out_ + 1) * ch));
    time_out_.reset(fftwf_alloc_real(2 * n_out_ * ch));
    if (!time_in_ || !spectrum_in_ || !spectrum_out_ || !time_out_) return false;
    {
      std::lock_guard lock(fftw_planner_lock());
      // Interleaved time data in and out (stride = channels), one spectrum per channel.
      int n = static_cast<int>(2 * n_in_);
      forward_.reset(fftwf_plan_many_dft_r2c(1, &n, static_cast<int>(ch), time_in_.get(), nullptr,
                                             static_cast<int>(ch), 1, spectrum_in_.get(), nullptr,
                                             1, static_cast<int>(n_in_ + 1),
                                             FFTW_ESTIMATE | FFTW_PRESERVE_INPUT));
      int m = static_cast<int>(2 * n_out_);
      inverse_.reset(fftwf_plan_many_dft_c2r(1, &m, static_cast<int>(ch), spectrum_out_.get(),
                                             nullptr, 1, static_cast<int>(n_out_ + 1),
                                             time_out_.get(), nullptr, static_cast<int>(ch), 1,
                                             FFTW_ESTIMATE));
    }
    if (!forward_ || !inverse_) return false;
    design_filter(in_rate, out_rate);
    reset();
    return true;
  }

  noru::Result<std::size_t> process(std::span<const float> in, std::size_t frames,
                                    std::span<float> out) override {
    const std::size_t ch = channels_;
    if (frames > kConverterBlockFrames || in.size() < frames * ch)
      return noru::fail(noru::ErrorKind::Internal, "input of {} frames does not fit a {}-frame block",
                        frames, kConverterBlockFrames);
    if (out.size() < n_out_ * ch)
      return noru::fail(noru::ErrorKind::Internal, "output room of {} samples is below {}",
                        out.size(), n_out_ * ch);
    // Straight into the forward transform's input: the call's frames complete the block being
    // gathered (n_in >= 1024, so at most one per call), the rest starts the next.
    const std::size_t first = std::min(kConverterBlockFrames, n_in_ - filled_);
    append(in, frames, 0, first);
    if (filled_ < n_in_) return std::size_t{0};
    convert_block(out.data());
    filled_ = 0;
    append(in, frames, first, kConverterBlockFrames - first);
    return n_out_;
  }

  void reset() override {
    filled_ = 0;
    std::fill(tail_.begin(), tail_.end(), 0.0f);
    // The transforms' zero padding: the second half of the forward input is never written.
    std::fill_n(time_in_.get(), 2 * n_in_ * channels_, 0.0f);
  }

  std::size_t max_output_frames() const override { return n_out_; }
  std::size_t delay_frames() const override { return delay_; }

 private:
  // Low-pass of n_in taps at the input rate, centred on tap n_in / 2 so that the delay is
  // exactly n_out / 2 output frames. The cutoff sits one main lobe of the squared window
  // (8 bins) below the lower Nyquist frequency, where the stop band then begins; for extreme
  // ratios, where that lobe is wider than the band, the cutoff stays at half the band.
  void design_filter(std::uint32_t in_rate, std::uint32_t out_rate) {
    const double nyquist = std::min(in_rate, out_rate) / 2.0;
    const double lobe = 8.0 * in_rate / static_cast<double>(n_in_);
    const double cutoff = std::max(nyquist - lobe, nyquist / 2) / in_rate;  // cycles per sample
    std::vector<double> taps(n_in_);
    double sum = 0;
    for (std::size_t j = 0; j < n_in_; ++j) {
      const double t = static_cast<double>(j) - static_cast<double>(n_in_) / 2.0;
      const double w = blackman_harris(j, n_in_);
      taps[j] = 2 * cutoff * sinc(2 * cutoff * t) * w * w;
      sum += taps[j];
    }
    // Unity gain at DC, and the inverse transform's missing 1 / (2 n_in) folded in.
    const double scale = 1.0 / (sum * 2.0 * static_cast<double>(n_in_));
    const std::size_t ch = channels_;
    std::fill_n(time_in_.get(), 2 * n_in_ * ch, 0.0f);
    for (std::size_t j = 0; j < n_in_; ++j) time_in_[j * ch] = static_cast<float>(taps[j] * scale);
    fftwf_execute(forward_.get());
    for (std::size_t k = 0; k < kept_bins_; ++k)
      response_[k] = {spectrum_in_[k][0], spectrum_in_[k][1]};
  }

  // Frames [from, from + count) of a call, those from `frames` on as silence, appended to the
  // block being gathered.
  void append(std::span<const float> in, std::size_t frames, std::size_t from, std::size_t count) {
    const std::size_t ch = channels_;
    float* dst = time_in_.get() + filled_ * ch;
    const std::size_t real = from < frames ? std::min(count, frames - from) : 0;
    std::copy_n(in.data() + from * ch, real * ch, dst);
    std::fill_n(dst + real * ch, (count - real) * ch, 0.0f);
    filled_ += count;
  }

  void convert_block(float* out) {
    const std::size_t ch = channels_;
    fftwf_execute(forward_.get());
    for (std::size_t c = 0; c < ch; ++c) {
      const fftwf_complex* x = spectrum_in_.get() + c * (n_in_ + 1);
      fftwf_complex* y = spectrum_out_.get() + c * (n_out_ + 1);
      // Written out: std::complex's operator* takes a slow path for NaN and infinity.
      for (std::size_t k = 0; k < kept_bins_; ++k) {
        const float a = x[k][0], b = x[k][1];
        const float c = response_[k].real(), d = response_[k].imag();
        y[k][0] = a * c - b * d;
        y[k][1] = a * d + b * c;
      }
      for (std::size_t k = kept_bins_; k <= n_out_; ++k) y[k][0] = y[k][1] = 0.0f;
    }
    fftwf_execute(inverse_.get());
    const float* y = time_out_.get();
    const std::size_t half = n_out_ * ch;
    for (std::size_t i = 0; i < half; ++i) out[i] = y[i] + tail_[i];
    std::copy_n(y + half, half, tail_.data());
  }

  std::size_t n_in_;
  std::size_t n_out_;
  std::size_t delay_;
  std::size_t channels_;
  std::size_t kept_bins_;
  std::size_t filled_ = 0;  // frames of the block being gathered in time_in_
  std::vector<float> tail_;  // second half of the last block's output, still to be added
  std::vector<std::complex<float>> response_;
  RealBuffer time_in_;
  ComplexBuffer spectrum_in_;
  ComplexBuffer spectrum_out_;
  RealBuffer time_out_;
  // Plans last: destroyed first, before the buffers they point into.
  Plan forward_;
  Plan inverse_;
};

}  // namespace

std::mutex& fftw_planner_lock() {
  static std::mutex lock;
  return lock;
}

FftBlockSizes fft_block_sizes(std::uint32_t in_rate, std::uint32_t out_rate) {
  const std::uint64_t g = std::gcd(in_rate, out_rate);
  const std::uint64_t in_units = in_rate / g;
  const std::uint64_t k = std::max<std::uint64_t>(1, (kConverterBlockFrames + in_units - 1) / in_units);
  const std::uint64_t n_out = k * (out_rate / g);
  return FftBlockSizes{static_cast<std::size_t>(k * in_units), static_cast<std::size_t>(n_out),
                       static_cast<std::size_t>(n_out / 2)};
}

noru::Result<std::unique_ptr<Converter>> make_fft_converter(std::uint32_t in_rate,
                                                            std::uint32_t out_rate,
                                                            std::size_t channels) {
  if (in_rate == 0 || out_rate == 0)
    return noru::fail(noru::ErrorKind::InvalidInput, "sample rates must be above zero");
  if (channels == 0) return noru::fail(noru::ErrorKind::InvalidInput, "no channels to convert");
  const FftBlockSizes sizes = fft_block_sizes(in_rate, out_rate);
  if ((static_cast<std::uint64_t>(sizes.n_in) + sizes.n_out) * channels > kMaxFramesPerBlockPair)
    return noru::fail(noru::ErrorKind::InvalidInput,
                      "transform blocks of {} and {} frames of {} channels are too large",
                      sizes.n_in, sizes.n_out, channels);
  auto converter = std::make_unique<FftConverter>(sizes, channels);
  if (!converter->build(in_rate, out_rate))
    return noru::fail(noru::ErrorKind::Internal, "FFTW could not plan {}- and {}-point transforms",
                      2 * sizes.n_in, 2 * sizes.n_out);
  return std::unique_ptr<Converter>(std::move(converter));
}

}  // namespace zalto::recorder
