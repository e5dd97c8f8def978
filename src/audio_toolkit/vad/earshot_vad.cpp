/*
 * Scores 256-sample frames for speech from two measures: level above a tracked noise floor, and
 * how peaky the spectrum is. EarshotVad checks the samples, clamps loud ones into a scratch copy
 * and hands the frame to EarshotPredictor, which transforms it, updates the floor and smooths the
 * score. Both carry over, so frames must arrive in stream order and unrelated audio needs a reset
 * first.
 */
#include "audio_toolkit/vad/earshot_vad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace noru::vad {
namespace {

constexpr std::size_t kN = kEarshotFrameSize;
// Must stay the base-2 logarithm of kN (2^8 = 256); the bit reversal shifts by it.
constexpr std::size_t kLog2N = 8;
// 125 Hz to 4 kHz at 62.5 Hz per bin: where voice and the tone signal put their energy.
constexpr std::size_t kFirstBin = 2;
constexpr std::size_t kLastBin = 64;

// The floor is clamped so that a recording that starts mid-speech still hears it, and a
// signal below -75 dBFS is judged against -75.
constexpr float kFloorMinDb = -75.0f;
constexpr float kFloorMaxDb = -35.0f;
// Fractions of the gap closed per frame: a frame 20 dB under the floor pulls it down 5 dB at once,
// while a frame 20 dB above would lift it 0.4 dB and is held to the cap below.
constexpr float kFloorFall = 0.25f;
constexpr float kFloorRise = 0.02f;
constexpr float kFloorMaxRiseDb = 0.05f;  // per frame: about 3 dB a second
constexpr float kSilenceDb = -60.0f;

}  // namespace

EarshotPredictor::EarshotPredictor() {
  for (std::size_t i = 0; i < kN; ++i) {
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / kN;
    window_[i] = static_cast<float>(0.5 * (1.0 - std::cos(phase)));
    cos_[i] = static_cast<float>(std::cos(phase));
    sin_[i] = static_cast<float>(-std::sin(phase));
  }
}

float EarshotPredictor::predict(std::span<const float> frame) {
  float mean = 0;
  for (float x : frame) mean += x;
  mean /= kN;
  float energy = 0;
  for (std::size_t i = 0; i < kN; ++i) {
    const float x = frame[i] - mean;
    energy += x * x;
    // Bit-reversed order, so the transform below runs in place.
    std::size_t r = 0;
    // Mirrors the eight index bits: i = 6 (00000110) goes to r = 96 (01100000).
    for (std::size_t b = 0; b < kLog2N; ++b) r |= ((i >> b) & 1u) << (kLog2N - 1 - b);
    re_[r] = x * window_[i];
    im_[r] = 0;
  }
  // Passes join blocks of 2, 4 and so on up to 256 points; step strides the shared twiddle table,
  // 128 at len 2 and 1 at len 256.
  for (std::size_t len = 2; len <= kN; len <<= 1) {
    const std::size_t half = len / 2, step = kN / len;
    for (std::size_t start = 0; start < kN; start += len) {
      for (std::size_t k = 0; k < half; ++k) {
        const float wr = cos_[k * step], wi = sin_[k * step];
        const std::size_t a = start + k, b = a + half;
        const float tr = re_[b] * wr - im_[b] * wi;
        const float ti = re_[b] * wi + im_[b] * wr;
        re_[b] = re_[a] - tr;
        im_[b] = im_[a] - ti;
        re_[a] += tr;
        im_[a] += ti;
      }
    }
  }
  double power_sum = 0, log_sum = 0;
  for (std::size_t k = kFirstBin; k <= kLastBin; ++k) {
    const double p = double(re_[k]) * re_[k] + double(im_[k]) * im_[k] + 1e-20;
    power_sum += p;
    log_sum += std::log(p);
  }
  constexpr double kBins = kLastBin - kFirstBin + 1;
  // Geometric mean over arithmetic mean, taken through logarithms: 1 when all bins are equal, near
  // 0 when one dominates.
  const auto flatness = static_cast<float>(std::exp(log_sum / kBins - std::log(power_sum / kBins)));
  const float level_db = 10.0f * std::log10(energy / kN + 1e-12f);

  EarshotState& s = state_;
  if (!s.primed) {
    s.noise_floor_db = level_db;
    s.primed = true;
  } else if (level_db < s.noise_floor_db) {
    s.noise_floor_db += kFloorFall * (level_db - s.noise_floor_db);
  } else {
    s.noise_floor_db += std::min(kFloorRise * (level_db - s.noise_floor_db), kFloorMaxRiseDb);
  }
  // Only the value used here is clamped, not the stored floor. A first frame at -20 dB sets the
  // floor to -20 yet still scores 15 dB against -35.
  const float snr = level_db - std::clamp(s.noise_floor_db, kFloorMinDb, kFloorMaxDb);
  // Peakiness counts only for what stands out of the floor: a steady hum is peaky too.
  const float standing_out = std::clamp(snr / 10.0f, 0.0f, 1.0f);
  // With snr 20 and flatness 0.05 this is 4.5 + 4.2 = 8.7, close to certain; with snr 10 and
  // flatness 0.55 it is 0 - 2.8, a raw score near 0.06.
  float z = 0.45f * (std::min(snr, 30.0f) - 10.0f) + 14.0f * (0.35f - flatness) * standing_out;
  if (level_db < kSilenceDb) z = std::min(z, -4.0f);
  const float raw = 1.0f / (1.0f + std::exp(-z));
  // Quick to rise, slower to fall: a single quiet frame inside a word stays voiced.
  s.probability += (raw > s.probability ? 0.6f : 0.3f) * (raw - s.probability);
  return std::clamp(s.probability, 0.0f, 1.0f);
}

Result<float> EarshotVad::probability(std::span<const float> frame) {
  bool out_of_range = false;
  for (float x : frame) {
    if (!std::isfinite(x))
      return fail(ErrorKind::InvalidInput, "Earshot VAD input contained a non-finite sample");
    // No early exit here: a later sample may still be non-finite, and that must refuse the frame
    // before the predictor's state changes.
    out_of_range = out_of_range || x < -1.0f || x > 1.0f;
  }
  if (!out_of_range) return predictor_.predict(frame);
  std::transform(frame.begin(), frame.end(), scratch_.begin(),
                 [](float x) { return std::clamp(x, -1.0f, 1.0f); });
  return predictor_.predict(scratch_);
}

Result<VadFrame> EarshotVad::push_frame(std::span<const float> frame) {
  if (frame.size() != kEarshotFrameSize)
    return fail(ErrorKind::InvalidInput, "expected {} samples, got {}", kEarshotFrameSize,
                frame.size());
  const float p = NORU_TRY(probability(frame));
  if (p >= threshold_) return VadFrame{Speech{frame}};
  return VadFrame{Noise{}};
}

Result<std::vector<float>> EarshotVad::speech_probabilities(std::span<const float> samples) {
  if (samples.size() % kEarshotFrameSize != 0)
    return fail(ErrorKind::InvalidInput, "expected whole {}-sample frames, got {} samples",
                kEarshotFrameSize, samples.size());
  std::vector<float> out;
  out.reserve(samples.size() / kEarshotFrameSize);
  for (std::size_t at = 0; at < samples.size(); at += kEarshotFrameSize)
    out.push_back(NORU_TRY(probability(samples.subspan(at, kEarshotFrameSize))));
  return out;
}

}  // namespace noru::vad
