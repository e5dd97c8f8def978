#pragma once
// The in-process back end: a small stateful predictor on 256-sample frames of 16 kHz audio.
// Level above an adaptive noise floor and spectral flatness (tones and voiced speech are
// peaky, hiss is flat) give a raw score, smoothed across frames into a probability.
// One thread at a time.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "audio_toolkit/vad/vad.h"

namespace noru::vad {

inline constexpr std::uint32_t kEarshotFrameSize = 256;

// What carries over from frame to frame; all zero is the initial state.
struct EarshotState {
  bool primed = false;       // the noise floor has seen a frame
  float noise_floor_db = 0;  // adaptive: falls fast, rises slowly
  float probability = 0;     // the smoothed output
};

// The predictor itself, for tests that look at probabilities around a threshold.
class EarshotPredictor {
 public:
  EarshotPredictor();
  // Probability in [0, 1] for one frame of kEarshotFrameSize samples in [-1, 1].
  float predict(std::span<const float> frame);
  void reset() { state_ = {}; }

 private:
  EarshotState state_;
  std::array<float, kEarshotFrameSize> window_;
  std::array<float, kEarshotFrameSize> cos_;  // twiddles of the 256-point transform
  std::array<float, kEarshotFrameSize> sin_;
  std::array<float, kEarshotFrameSize> re_;
  std::array<float, kEarshotFrameSize> im_;
};

class EarshotVad final : public VadBackendDetector {
 public:
  EarshotVad() = default;

  Result<VadFrame> push_frame(std::span<const float> frame) override;
  std::uint32_t frame_size() const override { return kEarshotFrameSize; }
  void reset() override { predictor_.reset(); }
  Result<std::vector<float>> speech_probabilities(std::span<const float> samples) override;

 private:
  // Checks, clamps when needed, predicts.
  Result<float> probability(std::span<const float> frame);

  EarshotPredictor predictor_;
  std::array<float, kEarshotFrameSize> scratch_{};
  float threshold_ = 0.5f;
};

}  // namespace noru::vad
