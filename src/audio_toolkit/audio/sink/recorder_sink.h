#pragma once
// The application's receiver of one recording's audio. The capture library calls it on its
// delivery thread for every chunk (one detector frame of 16 kHz mono) until the recording
// stops, then hands it back. It never takes a manager lock.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "audio_toolkit/audio/visualizer/spectrum.h"
#include "audio_toolkit/vad/vad.h"
#include "zalto_recorder/audio_sink.h"

namespace noru::audio {

inline constexpr const char* kSinkTarget = "noru_app_lib::audio_toolkit::audio::sink";

// Receives the 16 overlay bars of every analysis window.
using LevelCallback = std::function<void(std::vector<float>)>;
// Receives every block of kept samples while a recording runs.
using LiveTap = std::function<void(std::span<const float>)>;

// A detector with the hang-over lengths a recording picks from.
struct LoadedVad {
  std::unique_ptr<vad::VoiceActivityDetector> detector;
  std::uint32_t short_hangover_frames = 0;  // 450 ms
  std::uint32_t long_hangover_frames = 0;   // 1,650 ms
};

struct RecorderSinkParts {
  std::optional<std::promise<void>> first_audio;
  LoadedVad vad;
  bool gating = false;
  std::shared_ptr<const SpectrumPlan> plan;
  LevelCallback level_callback;
  LiveTap live_tap;
};

class RecorderSink final : public zalto::recorder::AudioSink {
 public:
  explicit RecorderSink(RecorderSinkParts parts);

  void on_chunk(const zalto::recorder::AudioChunk& chunk) override;
  // `samples` holds frames × channels values; the recording path delivers one channel.
  void sink_on_audio_chunk(std::span<const float> samples, std::size_t frames,
                           std::uint16_t channels);

  // The detector of a sink that is no longer needed; the rest is dropped.
  static LoadedVad sink_into_vad(std::unique_ptr<RecorderSink> sink);

  // What the manager takes out at the end of a recording.
  std::vector<float> take_samples() { return std::move(samples_); }
  LoadedVad take_vad() { return std::move(vad_); }
  bool has_signal() const { return has_signal_; }
  // True once a chunk arrived.
  bool received_audio() const { return received_audio_; }
  // The first-audio notifier while it has not fired.
  std::optional<std::promise<void>> take_first_audio() {
    return std::exchange(first_audio_, std::nullopt);
  }
  bool gating() const { return gating_; }
  vad::VoiceActivityDetector* detector() const { return vad_.detector.get(); }

 private:
  void keep(std::span<const float> block);

  std::optional<std::promise<void>> first_audio_;
  SpectrumMeter meter_;
  std::vector<float> samples_;
  LoadedVad vad_;
  LevelCallback level_callback_;
  LiveTap live_tap_;
  bool has_signal_ = false;
  bool received_audio_ = false;
  bool gating_ = false;
};

}  // namespace noru::audio
