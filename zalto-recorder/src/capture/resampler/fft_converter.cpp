#include "zalto_recorder/fft_converter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <numeric>
#include <tuple>
#include <vector>

#include <fftw3.h>

#include "core/sync/guarded.h"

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

// The four-term Blackman-Harris window over n + 1 points, at position j (0 beyond point n).
double blackman_harris(double j, std::size_t n) {
  if (j > static_cast<double>(n)) return 0.0;
  const double x = 2.0 * std::numbers::pi * j / static_cast<double>(n);
  return 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// How far below their source the steep filter keeps the aliases of what lies above the output
// band.
constexpr double kSteepStopBandDb = 80;

// The Kaiser window for a stop band `db` down, by the usual estimates of its shape and of the
// transition it then needs.
class KaiserWindow {
 public:
  explicit KaiserWindow(double db)
      : db_(db), beta_(0.1102 * (db - 8.7)), peak_(std::cyl_bessel_i(0.0, beta_)) {}

  // At x from -1 to 1 across the span, 0 beyond.
  double at(double x) const {
    if (std::abs(x) > 1.0) return 0.0;
    return std::cyl_bessel_i(0.0, beta_ * std::sqrt(1.0 - x * x)) / peak_;
  }
  // The transition's width, in cycles per sample, over a span of `span` samples.
  double transition(double span) const { return (db_ - 7.95) / (14.36 * span); }

 private:
  double db_;
  double beta_;
  double peak_;  // I0(beta), at the centre
};

// Time FFTW may spend measuring candidate algorithms for one plan the first time a size is
// seen; what it finds stays in its wisdom, so later plans of that size are made at once.
constexpr double kPlanTimeLimitSeconds = 0.01;

// Floats per channel in a buffer of `count`, rounded up so that every channel starts as
// aligned as the first: one plan then serves them all.
std::size_t aligned_stride(std::size_t count) { return (count + 15) / 16 * 16; }

// The smallest even size from `at_least` on whose only prime factors are 2, 3 and 5.
std::size_t smooth_even_size(std::size_t at_least) {
  for (std::size_t n = at_least + at_least % 2;; n += 2) {
    std::size_t m = n;
    for (std::size_t p : {2, 3, 5})
      while (m % p == 0) m /= p;
    if (m == 1) return n;
  }
}

// What converters of one pair of rates share: the block sizes, the two transform plans and
// the filter's response. Immutable once built; the plans run only through FFTW's new-array
// calls, on each converter's own buffers, so any number of converters use it at once.
class FftDesign {
 public:
  FftDesign(FftBlockSizes sizes, ConverterRoute route, ConverterFilter filter)
      : filter(filter),
        n_in(sizes.n_in),
        n_out(sizes.n_out),
        delay(sizes.delay),
        kept_bins(std::min(n_in, n_out) + 1),
        ratio(route == ConverterRoute::Automatic && n_in > n_out && n_in % n_out == 0 ? n_in / n_out
                                                                                      : 0),
        inverse_size(ratio ? smooth_even_size(3 * n_out) : 2 * n_out),
        forward_size(ratio ? ratio * inverse_size : 2 * n_in),
        in_stride(aligned_stride(forward_size)),
        filter_bins(ratio ? forward_size / 2 + 1 : kept_bins) {}

  // Plans the transforms and computes the filter's spectrum; false when FFTW refuses a plan.
  bool build(std::uint32_t in_rate, std::uint32_t out_rate) {
    time_in_.reset(fftwf_alloc_real(in_stride));
    spectrum_in_.reset(fftwf_alloc_complex(forward_size / 2 + 1));
    spectrum_out_.reset(fftwf_alloc_complex(inverse_size / 2 + 1));
    time_out_.reset(fftwf_alloc_real(inverse_size));
    response_.reset(fftwf_alloc_real(2 * filter_bins));
    if (!time_in_ || !spectrum_in_ || !spectrum_out_ || !time_out_ || !response_) return false;
    {
      std::lock_guard lock(fftw_planner_lock());
      // Measuring overwrites the arrays: they are filled only after planning.
      fftwf_set_timelimit(kPlanTimeLimitSeconds);
      // The forward transform keeps its input: the block's zero padding must stay.
      forward_.reset(fftwf_plan_dft_r2c_1d(static_cast<int>(forward_size), time_in_.get(),
                                           spectrum_in_.get(), FFTW_MEASURE | FFTW_PRESERVE_INPUT));
      inverse_.reset(fftwf_plan_dft_c2r_1d(static_cast<int>(inverse_size), spectrum_out_.get(),
                                           time_out_.get(), FFTW_MEASURE));
      fftwf_set_timelimit(FFTW_NO_TIMELIMIT);
    }
    if (!forward_ || !inverse_) return false;
    const std::vector<float> taps = design_filter(in_rate, out_rate);
    if (ratio) {
      decimating_response(taps);
    } else {
      spectral_response(taps);
    }
    return true;
  }

  fftwf_plan forward() const { return forward_.get(); }
  fftwf_plan inverse() const { return inverse_.get(); }
  const float* response() const { return response_.get(); }

  const ConverterFilter filter;
  const std::size_t n_in;
  const std::size_t n_out;
  const std::size_t delay;
  const std::size_t kept_bins;
  const std::size_t ratio;  // R on the decimating route, else 0
  const std::size_t inverse_size;
  const std::size_t forward_size;
  const std::size_t in_stride;    // floats per channel in a converter's forward input
  const std::size_t filter_bins;  // complex bins in the response

 private:
  // Low-pass of n_in taps at the input rate, centred so that the delay is exactly
  // floor(n_out / 2) output frames: on tap n_in / 2 when n_out is even; when it is odd, the
  // windowed sinc moves half an output frame earlier, or every output frame would sit half a
  // frame late. The stop band begins at the lower Nyquist frequency, the transition's width
  // below it set by the window; for extreme ratios, where that is wider than the band, the
  // cutoff stays at half the band.
  // Scaled for unity gain at DC, with the spectral inverse's missing 1 / (2 n_in) folded in.
  std::vector<float> design_filter(std::uint32_t in_rate, std::uint32_t out_rate) const {
    const double nyquist = std::min(in_rate, out_rate) / 2.0;
    const double centre =
        static_cast<double>(delay) * static_cast<double>(n_in) / static_cast<double>(n_out);
    const double shift = static_cast<double>(n_in) / 2.0 - centre;  // 0 for an even n_out
    // Kaiser's ends are not near zero: its window stays on the taps both sides of the centre
    // have, so that the filter keeps its linear phase.
    const double reach = std::max(1.0, std::min(centre, static_cast<double>(n_in) - 1 - centre));
    const KaiserWindow kaiser(kSteepStopBandDb);
    const bool smooth = filter == ConverterFilter::Smooth;
    // Half the transition: one main lobe of the squared Blackman-Harris window (8 bins), or
    // what Kaiser's window needs over its span for the stop band's depth.
    const double half_transition = smooth ? 8.0 * in_rate / static_cast<double>(n_in)
                                          : kaiser.transition(2 * reach) * in_rate / 2;
    const double cutoff = std::max(nyquist - half_transition, nyquist / 2) / in_rate;  // cycles
    std::vector<double> taps(n_in);
    double sum = 0;
    for (std::size_t j = 0; j < n_in; ++j) {
      const double t = static_cast<double>(j) - centre;
      // When the Blackman-Harris window moves, what of it falls outside the taps is its
      // near-zero ends.
      const double w =
          smooth ? blackman_harris(static_cast<double>(j) + shift, n_in) : kaiser.at(t / reach);
      taps[j] = 2 * cutoff * sinc(2 * cutoff * t) * w * (smooth ? w : 1.0);
      sum += taps[j];
    }
    const double scale = 1.0 / (sum * 2.0 * static_cast<double>(n_in));
    std::vector<float> scaled(n_in);
    for (std::size_t j = 0; j < n_in; ++j) scaled[j] = static_cast<float>(taps[j] * scale);
    return scaled;
  }

  // The filter's 2 n_in-point spectrum, its kept bins.
  void spectral_response(const std::vector<float>& taps) {
    float* x = time_in_.get();
    std::fill_n(x, forward_size, 0.0f);
    std::copy(taps.begin(), taps.end(), x);
    fftwf_execute(forward_.get());
    std::copy_n(&spectrum_in_[0][0], 2 * filter_bins, response_.get());
  }

  // The kernel of the decimating route, worked out in double: the taps' 2 n_in-point spectrum
  // H at the kept bins k <= n_out, and its inverse as the spectral route's real inverse forms
  // it (bins 0 and n_out by their real parts), G(d) = Re H_0 + Re(H_n_out w^(n_out d))
  // + 2 Re sum_{0<k<n_out} H_k w^(k d), w = e^(-2 pi i / 2 n_in); an output frame t of the block
  // is then sum_n x[n] G(n - R t). Laid out as the forward transform's input,
  // kernel[j] = G(n_in - j) for j up to 3 n_in - R, it is convolved with the block and read at
  // j = n_in + R t; its spectrum, with the inverse's 1 / size folded in, is the response.
  void decimating_response(const std::vector<float>& taps) {
    const std::size_t period = 2 * n_in;
    // Exponents stay below the period: both steps of the loops below are.
    const auto wrap = [period](std::size_t at) { return at >= period ? at - period : at; };
    std::vector<std::complex<double>> w(period);
    for (std::size_t i = 0; i < period; ++i)
      w[i] = std::polar(
          1.0, -2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(period));
    std::vector<std::complex<double>> h(kept_bins);
    for (std::size_t k = 0; k < kept_bins; ++k) {
      std::complex<double> sum = 0;
      for (std::size_t j = 0, at = 0; j < n_in; ++j, at = wrap(at + k))
        sum += static_cast<double>(taps[j]) * w[at];
      h[k] = sum;
    }
    std::vector<double> g(period);
    for (std::size_t d = 0; d < period; ++d) {
      double sum = h[0].real() + (h[n_out] * w[(n_out * d) % period]).real();
      for (std::size_t k = 1, at = d; k < n_out; ++k, at = wrap(at + d))
        sum += 2.0 * (h[k].real() * w[at].real() - h[k].imag() * w[at].imag());
      g[d] = sum;
    }
    float* x = time_in_.get();
    std::fill_n(x, forward_size, 0.0f);
    for (std::size_t j = 0; j <= 3 * n_in - ratio; ++j)
      x[j] = static_cast<float>(g[(n_in + period - j % period) % period] /
                                static_cast<double>(forward_size));
    fftwf_execute(forward_.get());
    std::copy_n(&spectrum_in_[0][0], 2 * filter_bins, response_.get());
  }

  // Planning and design only; converters bring their own buffers.
  RealBuffer time_in_;
  ComplexBuffer spectrum_in_;
  ComplexBuffer spectrum_out_;
  RealBuffer time_out_;
  RealBuffer response_;  // the filter's bins, re and im interleaved
  // Plans last: destroyed first, before the buffers they were made on.
  Plan forward_;
  Plan inverse_;
};

// Per channel, each block of n_in frames yields 2 × n_out output frames, the first half added
// to the previous block's second half. The output is that of the spectral route: filter the
// block's 2 n_in-point spectrum, keep its lowest n_out + 1 bins, transform back at 2 n_out
// points. When n_in is a whole multiple R of n_out, that output is also the block convolved
// with a fixed kernel (the 2 n_in-periodic impulse response of "filter, then keep the low
// bins") at every R-th point: the decimating route computes it with a transform of 3 n_in
// points or more whose sizes have only small factors, and takes every R-th point by folding
// the spectrum R times onto an inverse R times smaller. Same output within float rounding; the
// 2 n_in and 2 n_out points the spectral route needs can have a large prime factor (19 at
// 48 kHz), on which FFTW is slower than on the larger sizes here.
class FftConverter final : public Converter {
 public:
  FftConverter(std::shared_ptr<const FftDesign> design, std::size_t channels)
      : design_(std::move(design)),
        d_(*design_),
        n_in_(d_.n_in),
        n_out_(d_.n_out),
        channels_(channels),
        in_stride_(d_.in_stride) {}

  // Each channel has its own contiguous buffers, run through the design's two plans.
  bool allocate() {
    const std::size_t ch = channels_;
    time_in_.reset(fftwf_alloc_real(in_stride_ * ch));
    spectrum_in_.reset(fftwf_alloc_complex(d_.forward_size / 2 + 1));
    spectrum_out_.reset(fftwf_alloc_complex(d_.inverse_size / 2 + 1));
    time_out_.reset(fftwf_alloc_real(d_.inverse_size));
    tail_.reset(fftwf_alloc_real(n_out_ * ch));
    if (!time_in_ || !spectrum_in_ || !spectrum_out_ || !time_out_ || !tail_) return false;
    reset();
    return true;
  }

  noru::Result<std::size_t> process(std::span<const float> in, std::size_t frames,
                                    std::span<float> out) override {
    const std::size_t ch = channels_;
    if (frames > kConverterBlockFrames || in.size() < frames * ch)
      return noru::fail(noru::ErrorKind::Internal,
                        "input of {} frames does not fit a {}-frame block", frames,
                        kConverterBlockFrames);
    if (out.size() < max_output_frames() * ch)
      return noru::fail(noru::ErrorKind::Internal, "output room of {} samples is below {}",
                        out.size(), max_output_frames() * ch);
    // Straight into the forward transform's input: the call's frames complete the block being
    // gathered, then fill whole blocks (when n_in < 1024), the rest starts the next.
    std::size_t from = 0, written = 0;
    while (from < kConverterBlockFrames) {
      const std::size_t count = std::min(kConverterBlockFrames - from, n_in_ - filled_);
      append(in, frames, from, count);
      from += count;
      if (filled_ < n_in_) break;
      convert_block(out.data() + written * ch);
      written += n_out_;
      filled_ = 0;
    }
    return written;
  }

  void reset() override {
    filled_ = 0;
    std::fill_n(tail_.get(), n_out_ * channels_, 0.0f);
    // The transforms' zero padding: beyond the block, the forward input is never written.
    std::fill_n(time_in_.get(), in_stride_ * channels_, 0.0f);
  }

  // A call completes at most ceil(1024 / n_in) blocks, whatever was gathered before it.
  std::size_t max_output_frames() const override {
    return (kConverterBlockFrames + n_in_ - 1) / n_in_ * n_out_;
  }
  std::size_t delay_frames() const override { return d_.delay; }

 private:
  // Frames [from, from + count) of a call, those from `frames` on as silence, appended to the
  // block being gathered, one channel after the other.
  void append(std::span<const float> in, std::size_t frames, std::size_t from, std::size_t count) {
    const std::size_t ch = channels_;
    const std::size_t real = from < frames ? std::min(count, frames - from) : 0;
    const float* src = in.data() + from * ch;
    for (std::size_t c = 0; c < ch; ++c) {
      float* dst = time_in_.get() + c * in_stride_ + filled_;
      if (ch == 1) {
        std::copy_n(src, real, dst);
      } else {
        for (std::size_t i = 0; i < real; ++i) dst[i] = src[i * ch + c];
      }
      std::fill_n(dst + real, count - real, 0.0f);
    }
    filled_ += count;
  }

  // Written out on floats: std::complex's operator* takes a slow path for NaN and infinity,
  // and this form vectorises.
  static void multiply(const float* x, const float* h, float* y, std::size_t bins) {
    for (std::size_t k = 0; k < bins; ++k) {
      const float a = x[2 * k], b = x[2 * k + 1], hr = h[2 * k], hi = h[2 * k + 1];
      y[2 * k] = a * hr - b * hi;
      y[2 * k + 1] = a * hi + b * hr;
    }
  }

  // The block's spectrum (in spectrum_in_) filtered and summed R times onto the inverse's
  // bins: every R-th point of the convolution. Bins above half the forward size are the
  // conjugates of those below.
  void filter_and_fold(float* y) const {
    const float* x = &spectrum_in_[0][0];
    const float* h = d_.response();
    const std::size_t half = d_.forward_size / 2, bins = d_.inverse_size / 2 + 1;
    std::fill_n(y, 2 * bins, 0.0f);
    for (std::size_t r = 0; r < d_.ratio; ++r) {
      const std::size_t base = r * d_.inverse_size;
      const std::size_t direct = base <= half ? std::min(bins, half - base + 1) : 0;
      for (std::size_t q = 0; q < direct; ++q) {
        const std::size_t k = base + q;
        const float a = x[2 * k], b = x[2 * k + 1], hr = h[2 * k], hi = h[2 * k + 1];
        y[2 * q] += a * hr - b * hi;
        y[2 * q + 1] += a * hi + b * hr;
      }
      for (std::size_t q = direct; q < bins; ++q) {
        const std::size_t k = d_.forward_size - base - q;
        const float a = x[2 * k], b = x[2 * k + 1], hr = h[2 * k], hi = h[2 * k + 1];
        y[2 * q] += a * hr - b * hi;
        y[2 * q + 1] -= a * hi + b * hr;
      }
    }
  }

  void convert_block(float* out) {
    const std::size_t ch = channels_;
    const std::size_t n = n_out_;
    float* x = &spectrum_in_[0][0];
    float* y = &spectrum_out_[0][0];
    const float* h = d_.response();
    // Where the block's 2 n_out output frames start in the inverse's output.
    const std::size_t at = d_.ratio ? n : 0;
    for (std::size_t c = 0; c < ch; ++c) {
      fftwf_execute_dft_r2c(d_.forward(), time_in_.get() + c * in_stride_, spectrum_in_.get());
      if (d_.ratio) {
        filter_and_fold(y);
      } else {
        // Only the bins the inverse reads are filtered.
        multiply(x, h, y, d_.kept_bins);
        // The inverse overwrites its input, so the bins above the filter's are cleared each time.
        std::fill(y + 2 * d_.kept_bins, y + 2 * (n + 1), 0.0f);
      }
      fftwf_execute_dft_c2r(d_.inverse(), spectrum_out_.get(), time_out_.get());
      const float* t = time_out_.get() + at;
      // Overlap-add: the first half completes the previous block's tail, the second is the
      // next tail.
      float* tail = tail_.get() + c * n;
      if (ch == 1) {
        for (std::size_t i = 0; i < n; ++i) out[i] = t[i] + tail[i];
      } else {
        for (std::size_t i = 0; i < n; ++i) out[i * ch + c] = t[i] + tail[i];
      }
      std::copy_n(t + n, n, tail);
    }
  }

  std::shared_ptr<const FftDesign> design_;
  const FftDesign& d_;
  std::size_t n_in_;
  std::size_t n_out_;
  std::size_t channels_;
  std::size_t in_stride_;   // floats per channel in time_in_
  std::size_t filled_ = 0;  // frames of the block being gathered in time_in_
  RealBuffer time_in_;      // per channel: the block, then its zero padding
  ComplexBuffer spectrum_in_;
  ComplexBuffer spectrum_out_;
  RealBuffer time_out_;
  RealBuffer tail_;  // per channel: second half of the last output, still to be added
};

}  // namespace

std::mutex& fftw_planner_lock() {
  static std::mutex lock;
  return lock;
}

FftBlockSizes fft_block_sizes(std::uint32_t in_rate, std::uint32_t out_rate,
                              std::size_t sub_chunk_frames) {
  const std::uint64_t g = std::gcd(in_rate, out_rate);
  const std::uint64_t in_units = in_rate / g;
  const std::uint64_t k = std::max<std::uint64_t>(1, (sub_chunk_frames + in_units - 1) / in_units);
  const std::uint64_t n_out = k * (out_rate / g);
  return FftBlockSizes{static_cast<std::size_t>(k * in_units), static_cast<std::size_t>(n_out),
                       static_cast<std::size_t>(n_out / 2)};
}

namespace {

using DesignKey =
    std::tuple<std::uint32_t, std::uint32_t, ConverterRoute, std::size_t, ConverterFilter>;
using DesignMap = noru::Guarded<std::map<DesignKey, std::shared_ptr<const FftDesign>>>;

// A converter over the design `designs` keeps for its kind (none: a new one, kept by no one).
noru::Result<std::unique_ptr<Converter>> make_converter(DesignMap* designs, std::uint32_t in_rate,
                                                        std::uint32_t out_rate,
                                                        std::size_t channels, ConverterRoute route,
                                                        std::size_t sub_chunk_frames,
                                                        ConverterFilter filter) {
  if (in_rate == 0 || out_rate == 0)
    return noru::fail(noru::ErrorKind::InvalidInput, "sample rates must be above zero");
  if (channels == 0) return noru::fail(noru::ErrorKind::InvalidInput, "no channels to convert");
  if (sub_chunk_frames == 0)
    return noru::fail(noru::ErrorKind::InvalidInput, "sub-chunks must hold at least one frame");
  const FftBlockSizes sizes = fft_block_sizes(in_rate, out_rate, sub_chunk_frames);
  if ((static_cast<std::uint64_t>(sizes.n_in) + sizes.n_out) * channels > kMaxFramesPerBlockPair)
    return noru::fail(noru::ErrorKind::InvalidInput,
                      "transform blocks of {} and {} frames of {} channels are too large",
                      sizes.n_in, sizes.n_out, channels);
  const DesignKey key{in_rate, out_rate, route, sub_chunk_frames, filter};
  std::shared_ptr<const FftDesign> design;
  if (designs) {
    design = designs->with(
        [&](const auto& kept) {
          const auto found = kept.find(key);
          return found == kept.end() ? nullptr : found->second;
        },
        noru::OnPoison::recover());
  }
  if (!design) {
    // Planned outside the designs' lock: the planner has its own.
    auto made = std::make_shared<FftDesign>(sizes, route, filter);
    if (!made->build(in_rate, out_rate))
      return noru::fail(noru::ErrorKind::Internal,
                        "FFTW could not plan {}- and {}-point transforms", 2 * sizes.n_in,
                        2 * sizes.n_out);
    design = std::move(made);
    if (designs) {
      // Two first sessions of a kind may both have planned: the first design kept wins.
      design =
          designs->with([&](auto& kept) { return kept.try_emplace(key, design).first->second; },
                        noru::OnPoison::recover());
    }
  }
  auto converter = std::make_unique<FftConverter>(std::move(design), channels);
  if (!converter->allocate())
    return noru::fail(noru::ErrorKind::Internal, "cannot allocate the transform buffers");
  return std::unique_ptr<Converter>(std::move(converter));
}

}  // namespace

struct ConverterDesigns::State {
  DesignMap designs;
};

ConverterDesigns::ConverterDesigns() : state_(std::make_unique<State>()) {}
ConverterDesigns::~ConverterDesigns() = default;

std::size_t ConverterDesigns::size() const {
  return state_->designs.with([](const auto& designs) { return designs.size(); },
                              noru::OnPoison::recover());
}

noru::Result<std::unique_ptr<Converter>> make_fft_converter(
    std::uint32_t in_rate, std::uint32_t out_rate, std::size_t channels, ConverterRoute route,
    std::size_t sub_chunk_frames, ConverterFilter filter) {
  return make_converter(nullptr, in_rate, out_rate, channels, route, sub_chunk_frames, filter);
}

noru::Result<std::unique_ptr<Converter>> make_fft_converter(
    ConverterDesigns& designs, std::uint32_t in_rate, std::uint32_t out_rate, std::size_t channels,
    ConverterRoute route, std::size_t sub_chunk_frames, ConverterFilter filter) {
  return make_converter(&designs.state_->designs, in_rate, out_rate, channels, route,
                        sub_chunk_frames, filter);
}

}  // namespace zalto::recorder
