#include "tone_decoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelvano_impl {
namespace {

constexpr double kSymbolMs = 20.0;
constexpr double kFirstToneHz = 800.0;
constexpr double kToneStepHz = 200.0;
constexpr double kMarkToneHz = 500.0;
constexpr int kMarkSymbol = 16;
constexpr double kWindowShare = 0.7;  // of a symbol, centred: leaves room for timing error
constexpr int kBurstEndMs = 30;       // silence that ends a burst (words are parted by 80 ms)
constexpr double kAbsoluteFloor = 0.0015;
constexpr double kRelativeFloor = 0.02;  // of the recent peak: quiet words after loud ones
constexpr double kPeakHalfLifeMs = 500.0;
// Background noise: a low percentile of the last seconds of frame levels, which always
// holds some of the silences between words.
constexpr std::size_t kHistoryFrames = 3000;
constexpr std::size_t kMinHistoryFrames = 100;
constexpr double kNoisePercentile = 0.05;
constexpr double kNoiseMargin = 3.0;

}  // namespace

BurstTracker::BurstTracker(int sample_rate)
    : rate_(sample_rate),
      frame_len_(std::max(1, sample_rate / 1000)),
      symbol_len_(kSymbolMs * sample_rate / 1000.0) {
  const int w = std::max(8, static_cast<int>(symbol_len_ * kWindowShare));
  window_.resize(w);
  for (int i = 0; i < w; ++i)
    window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / w));
  for (int k = 0; k < 17; ++k) {
    const double f = k == kMarkSymbol ? kMarkToneHz : kFirstToneHz + kToneStepHz * k;
    coeff_[k] = 2.0 * std::cos(2.0 * std::numbers::pi * f / sample_rate);
  }
  peak_decay_ = std::exp(-std::numbers::ln2 / kPeakHalfLifeMs);
}

float BurstTracker::sample_at(std::int64_t i) const {
  const std::int64_t k = i - buf_start_;
  if (k < 0 || k >= static_cast<std::int64_t>(buf_.size())) return 0.0f;
  return buf_[static_cast<std::size_t>(k)];
}

void BurstTracker::push(const float* samples, std::size_t n, std::vector<Burst>& done) {
  buf_.insert(buf_.end(), samples, samples + n);
  for (std::size_t i = 0; i < n; ++i) {
    const double s = samples[i];
    frame_energy_ += std::isfinite(s) ? s * s : 0.0;
    if (++frame_fill_ == frame_len_) {
      on_frame(std::sqrt(frame_energy_ / frame_len_), frame_begin_, done);
      frame_begin_ += frame_len_;
      frame_energy_ = 0;
      frame_fill_ = 0;
    }
  }
  received_ += static_cast<std::int64_t>(n);
  trim();
}

double BurstTracker::threshold() const {
  return std::max({kAbsoluteFloor, kRelativeFloor * peak_, kNoiseMargin * noise_floor_});
}

void BurstTracker::on_frame(double rms, std::int64_t frame_begin, std::vector<Burst>& done) {
  peak_ = std::max(rms, peak_ * peak_decay_);
  if (history_.size() < kHistoryFrames) {
    history_.push_back(static_cast<float>(rms));
  } else {
    history_[history_next_] = static_cast<float>(rms);
    history_next_ = (history_next_ + 1) % kHistoryFrames;
  }
  if (history_.size() >= kMinHistoryFrames && ++frames_seen_ % 50 == 0) {
    std::vector<float> sorted = history_;
    const auto k = static_cast<std::ptrdiff_t>(sorted.size() * kNoisePercentile);
    std::nth_element(sorted.begin(), sorted.begin() + k, sorted.end());
    noise_floor_ = sorted[static_cast<std::size_t>(k)];
  }
  if (in_burst_) burst_levels_.push_back(static_cast<float>(rms));
  const bool active = rms > threshold();
  if (active) {
    if (!in_burst_) {
      in_burst_ = true;
      burst_begin_ = frame_begin;
      burst_levels_.assign(1, static_cast<float>(rms));
    }
    last_active_end_ = frame_begin + frame_len_;
    silent_frames_ = 0;
  } else if (in_burst_ && ++silent_frames_ >= kBurstEndMs) {
    close_burst(done);
  }
}

void BurstTracker::close_burst(std::vector<Burst>& done) {
  in_burst_ = false;
  silent_frames_ = 0;
  // The noise floor may have been learnt during the burst (noise from the very start):
  // its first frames are judged again by what is known now.
  const double now = threshold();
  std::size_t first = 0;
  while (first < burst_levels_.size() && burst_levels_[first] <= now) ++first;
  burst_begin_ += static_cast<std::int64_t>(first) * frame_len_;
  burst_levels_.clear();
  if (burst_begin_ >= last_active_end_) return;
  Burst b = decode(burst_begin_, last_active_end_, true);
  b.gap_before = prev_end_ < 0 ? -1 : burst_begin_ - prev_end_;
  if (!b.bytes.empty() || b.is_mark) {
    done.push_back(std::move(b));
    prev_end_ = last_active_end_;
  }
}

void BurstTracker::finish(std::vector<Burst>& done) {
  if (in_burst_) close_burst(done);
}

std::string BurstTracker::open_burst_bytes() const {
  if (!in_burst_) return {};
  Burst b = decode(burst_begin_, last_active_end_, false);
  return b.is_mark ? std::string() : b.bytes;
}

// Symbols sit on a grid of whole symbol lengths centred in the burst; each is the strongest
// of the 17 Goertzel filters over a Hann window in the middle of its slot.
Burst BurstTracker::decode(std::int64_t begin, std::int64_t end, bool whole) const {
  Burst b;
  b.begin = begin;
  b.end = end;
  const double span = static_cast<double>(end - begin);
  const auto n = static_cast<std::int64_t>(whole ? std::llround(span / symbol_len_)
                                                 : std::floor(span / symbol_len_));
  if (n <= 0) return b;
  const double origin = begin + (whole ? (span - n * symbol_len_) / 2.0 : 0.0);
  const auto w = static_cast<std::int64_t>(window_.size());
  std::vector<int> symbols;
  double confidence = 0;
  for (std::int64_t k = 0; k < n; ++k) {
    const auto start =
        static_cast<std::int64_t>(std::llround(origin + (k + 0.5) * symbol_len_)) - w / 2;
    std::array<double, 17> power{};
    for (int f = 0; f < 17; ++f) {
      double s1 = 0, s2 = 0;
      const double c = coeff_[f];
      for (std::int64_t i = 0; i < w; ++i) {
        const double s0 = sample_at(start + i) * window_[static_cast<std::size_t>(i)] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      power[f] = s1 * s1 + s2 * s2 - c * s1 * s2;
    }
    const auto best = std::max_element(power.begin(), power.end()) - power.begin();
    double total = 0;
    for (double p : power) total += p;
    confidence += total > 0 ? power[best] / total : 0;
    symbols.push_back(static_cast<int>(best));
  }
  b.confidence = static_cast<float>(confidence / n);
  std::size_t first = 0;
  if (symbols[0] == kMarkSymbol) {
    b.is_mark = true;
    while (first < symbols.size() && symbols[first] == kMarkSymbol) ++first;
  }
  for (std::size_t i = first; i + 1 < symbols.size(); i += 2) {
    if (symbols[i] == kMarkSymbol || symbols[i + 1] == kMarkSymbol) continue;
    b.bytes.push_back(static_cast<char>((symbols[i] << 4) | symbols[i + 1]));
  }
  return b;
}

// Keeps the samples of the open burst (and the last frame's worth before it); the rest
// was decoded already.
void BurstTracker::trim() {
  const std::int64_t keep_from = (in_burst_ ? burst_begin_ : frame_begin_) - frame_len_;
  const std::int64_t drop = keep_from - buf_start_;
  if (drop <= static_cast<std::int64_t>(rate_)) return;  // erase in large steps only
  buf_.erase(buf_.begin(), buf_.begin() + drop);
  buf_start_ += drop;
}

float speech_probability(const float* samples, std::size_t n) {
  double energy = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (std::isfinite(samples[i])) energy += static_cast<double>(samples[i]) * samples[i];
  const double rms = n > 0 ? std::sqrt(energy / n) : 0.0;
  const double db = 20.0 * std::log10(rms + 1e-9);
  return static_cast<float>(1.0 / (1.0 + std::exp(-(db + 45.0) / 2.5)));
}

}  // namespace kelvano_impl
