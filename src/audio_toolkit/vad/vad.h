#pragma once
// The voice-activity detector interface that the recording manager, language detection and
// chunking share. A detector is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/error.h"
#include "settings/enums.h"

namespace noru::vad {

inline constexpr std::string_view kVadLogTarget = "noru_app_lib::audio_toolkit::vad";

// Frames covering `ms` at 16 kHz, rounded up. A `frame_size` of 0 ends the process.
std::uint32_t frames(std::uint32_t ms, std::uint32_t frame_size);

// The back end's name in log lines and error texts: "Silero" or "Earshot".
std::string_view display_name(VadBackend backend);

// Speech with its samples, borrowed from the frame passed in or from the detector's own
// buffer: valid until the next call on the same detector.
struct Speech {
  std::span<const float> samples;
};
struct Noise {};
using VadFrame = std::variant<Speech, Noise>;

// What a smoothing detector has buffered and where its state machine stands.
struct VadSnapshot {
  std::size_t pending_frames = 0;
  std::size_t pending_voiced = 0;
  std::uint32_t onset_count = 0;
  std::uint32_t hangover_left = 0;
  bool in_speech = false;
};

class VoiceActivityDetector {
 public:
  virtual ~VoiceActivityDetector() = default;

  // `frame` must hold exactly frame_size() samples.
  virtual Result<VadFrame> push_frame(std::span<const float> frame) = 0;
  // Never 0.
  virtual std::uint32_t frame_size() const = 0;
  Result<bool> is_voice(std::span<const float> frame) {
    auto result = NORU_TRY(push_frame(frame));
    return std::holds_alternative<Speech>(result);
  }
  virtual void set_hangover_frames(std::uint32_t /*frames*/) {}
  virtual std::optional<VadSnapshot> state_snapshot() const { return std::nullopt; }
  virtual void reset() = 0;
};

// A back end also answers the speech probability of every whole frame of a buffer.
class VadBackendDetector : public VoiceActivityDetector {
 public:
  virtual Result<std::vector<float>> speech_probabilities(std::span<const float> samples) = 0;
};

}  // namespace noru::vad
