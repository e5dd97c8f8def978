#pragma once
// The recording overlay's level meter: 16 bars from a 512-point spectrum of the microphone
// signal, one analysis per 512 samples. A meter belongs to one recording and runs on the
// capture library's delivery thread; the plan it executes is shared.

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace noru::audio {

inline constexpr std::size_t kSpectrumWindow = 512;
inline constexpr std::size_t kSpectrumBands = 16;

// The forward 512-point transform, planned once and executed by every meter on its own
// buffer. Safe to execute from several threads at once.
class SpectrumPlan {
 public:
  // Plans under the capture library's FFTW planner lock. A planner that cannot plan 512 points
  // is out of memory: that ends the process.
  static std::shared_ptr<const SpectrumPlan> make();
  ~SpectrumPlan();
  SpectrumPlan(const SpectrumPlan&) = delete;
  SpectrumPlan& operator=(const SpectrumPlan&) = delete;

  // `buffer` holds kSpectrumWindow values and comes from SpectrumBuffer (FFTW's alignment).
  void forward(std::complex<float>* buffer) const;

 private:
  explicit SpectrumPlan(void* plan) : plan_(plan) {}
  void* plan_;  // fftwf_plan
};

struct Band {
  std::uint16_t start = 0;  // FFT bin, inclusive
  std::uint16_t end = 0;    // exclusive
  friend bool operator==(const Band&, const Band&) = default;
};

// Band i spans 400 + 3600·(i/16)² Hz to 400 + 3600·((i+1)/16)² Hz, in 31.25 Hz bins.
std::array<Band, kSpectrumBands> spectrum_bands();

// The bars of one analysed window: band power in dB, normalised, shaped and smoothed.
std::vector<float> bars_from_spectrum(std::span<const std::complex<float>> spectrum,
                                      std::span<const Band> bands);

class SpectrumMeter {
 public:
  explicit SpectrumMeter(std::shared_ptr<const SpectrumPlan> plan);
  ~SpectrumMeter();
  SpectrumMeter(SpectrumMeter&&) noexcept;
  SpectrumMeter& operator=(SpectrumMeter&&) = delete;

  // Collects `samples`; once 512 are there, analyses the first 512, forgets the rest and
  // returns the bars. Allocates only the returned list.
  std::optional<std::vector<float>> push(std::span<const float> samples);

 private:
  std::shared_ptr<const SpectrumPlan> plan_;
  std::array<float, kSpectrumWindow> window_;
  std::array<Band, kSpectrumBands> bands_;
  std::complex<float>* spectrum_;  // kSpectrumWindow values from fftwf_malloc
  std::vector<float> pending_;     // reserved for 1024
};

}  // namespace noru::audio
