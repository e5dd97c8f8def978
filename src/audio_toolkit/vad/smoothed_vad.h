#pragma once
// A back end wrapped in an onset requirement, a pre-roll and a hang-over, so that speech is
// reported only after a run of voiced frames and is not clipped at either edge. One thread
// at a time.

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "audio_toolkit/vad/vad.h"
#include "settings/enums.h"
#include "shell/app_handle.h"

namespace noru::vad {

class SmoothedVad final : public VoiceActivityDetector {
 public:
  // Builds the back end named by `backend`; its error is returned unchanged.
  static Result<std::unique_ptr<SmoothedVad>> create(VadBackend backend,
                                                     const shell::AppHandle& app);
  // Wraps `inner` with 450 ms of pre-roll and hang-over and a 60 ms onset.
  explicit SmoothedVad(std::unique_ptr<VoiceActivityDetector> inner);

  Result<VadFrame> push_frame(std::span<const float> frame) override;
  std::uint32_t frame_size() const override { return inner_->frame_size(); }
  // Takes effect with the next speech segment; the running hang-over is left alone.
  void set_hangover_frames(std::uint32_t frames) override { hangover_frames_ = frames; }
  std::optional<VadSnapshot> state_snapshot() const override;
  // Keeps the frame counts, hang-over included.
  void reset() override;

  std::uint32_t prefill_frames() const { return prefill_frames_; }
  std::uint32_t hangover_frames() const { return hangover_frames_; }
  std::uint32_t onset_frames() const { return onset_frames_; }

 private:
  struct Entry {
    std::vector<float> samples;
    bool emitted = false;
    bool voiced = false;
  };

  std::deque<Entry> ring_;
  std::vector<float> output_;
  std::unique_ptr<VoiceActivityDetector> inner_;
  std::uint32_t prefill_frames_;
  std::uint32_t hangover_frames_;
  std::uint32_t onset_frames_;
  std::uint32_t hangover_left_ = 0;
  std::uint32_t onset_count_ = 0;
  bool in_speech_ = false;
};

}  // namespace noru::vad
