#pragma once
// The fixed-ratio sample-rate converter behind the resampler: overlap-add fast convolution
// with a windowed-sinc low-pass, resampled in the frequency domain (forward transform of
// 2 × n_in points, inverse of 2 × n_out). Built on the capture session's device thread, run
// only on its delivery thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "core/error/error.h"

namespace zalto::recorder {

// Every converter call takes this many input frames.
inline constexpr std::size_t kConverterBlockFrames = 1024;

// One call's worth of conversion. Not thread-safe; owned by one thread at a time.
class Converter {
 public:
  virtual ~Converter() = default;

  // Takes `in`, kConverterBlockFrames interleaved frames of which the first `frames` are
  // audio and the rest count as silence, and writes what emerges to the start of `out`
  // (room for max_output_frames()). Returns the frames written: whole transform blocks, as
  // many as the call completes.
  virtual noru::Result<std::size_t> process(std::span<const float> in, std::size_t frames,
                                            std::span<float> out) = 0;
  // Forgets all history, as if new.
  virtual void reset() = 0;
  virtual std::size_t max_output_frames() const = 0;
  // Output frames before the first input frame's audio appears.
  virtual std::size_t delay_frames() const = 0;
};

struct FftBlockSizes {
  std::size_t n_in = 0;   // input frames per transform block
  std::size_t n_out = 0;  // output frames per transform block
  std::size_t delay = 0;  // output delay, n_out / 2
  friend bool operator==(const FftBlockSizes&, const FftBlockSizes&) = default;
};

// The block sizes for a pair of rates: with g = gcd, k = ceil(sub_chunk / (in / g)),
// n_in = k × in / g and n_out = k × out / g, so every block's ratio is exact. Both rates > 0.
// Capture uses whole calls as the sub-chunk; the media decoder a quarter of a call, for a
// shorter delay.
FftBlockSizes fft_block_sizes(std::uint32_t in_rate, std::uint32_t out_rate,
                              std::size_t sub_chunk_frames = kConverterBlockFrames);

// How the converter computes its output. Automatic takes the decimating route when n_in is a
// whole multiple of n_out (48 kHz to 16 kHz): the same output within float rounding, on faster
// transforms. Spectral always filters the 2 n_in-point spectrum; tests compare the two.
enum class ConverterRoute { Automatic, Spectral };

// The converter's low-pass: a windowed sinc on the block's taps whose stop band starts at the
// lower Nyquist frequency.
enum class ConverterFilter {
  // Blackman-Harris squared: a transition of 8 bins of the block and a stop band below float
  // rounding. Capture's blocks of about 1024 frames pass 48 kHz flat to 7.4 kHz.
  Smooth,
  // Kaiser, 80 dB down: the narrowest transition the block's taps allow at that depth, for short
  // blocks. The media decoder's 258 frames at 48 kHz pass flat to 7.1 kHz.
  Steep,
};

// Builds the FFT converter with the blocks of fft_block_sizes(in_rate, out_rate,
// sub_chunk_frames) and `filter`, or says why it cannot (a zero rate or sub-chunk, no channels,
// blocks too large, FFTW refusing a plan). Plans are made under fftw_planner_lock().
noru::Result<std::unique_ptr<Converter>> make_fft_converter(
    std::uint32_t in_rate, std::uint32_t out_rate, std::size_t channels,
    ConverterRoute route = ConverterRoute::Automatic,
    std::size_t sub_chunk_frames = kConverterBlockFrames,
    ConverterFilter filter = ConverterFilter::Smooth);

// The designs of the converters made through it (their transform plans and filter), one per
// pair of rates, route, sub-chunk and filter, kept so that the next converter of a kind is made
// without planning and designing again. Safe from any thread.
class ConverterDesigns {
 public:
  ConverterDesigns();
  ~ConverterDesigns();
  ConverterDesigns(const ConverterDesigns&) = delete;
  ConverterDesigns& operator=(const ConverterDesigns&) = delete;

  std::size_t size() const;  // the designs kept

 private:
  friend noru::Result<std::unique_ptr<Converter>> make_fft_converter(ConverterDesigns&,
                                                                     std::uint32_t, std::uint32_t,
                                                                     std::size_t, ConverterRoute,
                                                                     std::size_t, ConverterFilter);
  struct State;
  std::unique_ptr<State> state_;
};

// The same, with the design of `designs` when it holds one of this kind, else with a new one
// that it then keeps. The converter has its own buffers and history.
noru::Result<std::unique_ptr<Converter>> make_fft_converter(
    ConverterDesigns& designs, std::uint32_t in_rate, std::uint32_t out_rate, std::size_t channels,
    ConverterRoute route = ConverterRoute::Automatic,
    std::size_t sub_chunk_frames = kConverterBlockFrames,
    ConverterFilter filter = ConverterFilter::Smooth);

// NOTE: FFTW's planner is not thread-safe. Every plan of the process is made and destroyed
// under this one lock; executing a plan needs no lock.
std::mutex& fftw_planner_lock();

}  // namespace zalto::recorder
