#pragma once
// The model-based back end: a VAD model inside the speech engine, run in process on the
// engine's CPU back end. One thread at a time; engine calls are serialised by the model's lock.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "audio_toolkit/vad/vad.h"
#include "kelvano_binding/model.h"

namespace noru::vad {

inline constexpr std::string_view kSileroModelPath = "resources/models/silero-vad-v6.2-F32.gguf";

class SileroVad final : public VadBackendDetector {
 public:
  // Starts the engine's back ends (once per process), loads the model at `model_path` and
  // opens a voice-activity session on it.
  static Result<std::unique_ptr<SileroVad>> open(const std::filesystem::path& model_path);
  // Opens a session on a model that is already loaded.
  static Result<std::unique_ptr<SileroVad>> on_model(kelvano_binding::Model model);

  SileroVad(const SileroVad&) = delete;
  SileroVad& operator=(const SileroVad&) = delete;

  Result<VadFrame> push_frame(std::span<const float> frame) override;
  std::uint32_t frame_size() const override { return frame_size_; }
  void reset() override;
  Result<std::vector<float>> speech_probabilities(std::span<const float> samples) override;

 private:
  struct SessionFree {
    void operator()(kelvano_vad_session* s) const { kelvano_vad_session_free(s); }
  };
  SileroVad(kelvano_binding::Model model, kelvano_vad_session* session, std::uint32_t frame_size);

  // Declared first: the session is freed before the model is released.
  kelvano_binding::Model model_;
  std::unique_ptr<kelvano_vad_session, SessionFree> session_;
  std::uint32_t frame_size_;
  float threshold_ = 0.3f;
};

}  // namespace noru::vad
