/*
 * Runs a voice-activity model through the kelvano engine and turns its probabilities into speech
 * or noise. open loads a model and passes it to on_model, which checks it and opens the session
 * that the constructor takes over. push_frame goes through speech_probabilities, so feeding has
 * one path, and feeds and resets hold the model's lock.
 */
#include "audio_toolkit/vad/silero_vad.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "kelvano_binding/library.h"

namespace noru::vad {
namespace {

using kelvano_binding::EngineError;
using kelvano_binding::EngineErrorKind;
using kelvano_binding::EngineResult;

tl::unexpected<Error> engine_failure(std::string_view context, const EngineError& e) {
  return fail(ErrorKind::Unavailable, "{}: {}", context, e.display());
}

}  // namespace

SileroVad::SileroVad(kelvano_binding::Model model, kelvano_vad_session* session,
                     std::uint32_t frame_size)
    : model_(std::move(model)), session_(session), frame_size_(frame_size) {}

Result<std::unique_ptr<SileroVad>> SileroVad::open(const std::filesystem::path& model_path) {
  // A lambda, so that each early return inside it gets the same prefix below; the error kind is
  // kept.
  auto inner = [&]() -> Result<std::unique_ptr<SileroVad>> {
    if (auto started = kelvano_binding::init_backends_once(); !started)
      return fail(ErrorKind::Unavailable, "Failed to initialize kelvano CPU backend: {}",
                  started.error());
    kelvano_binding::ModelLoadOptions options;
    options.backend = kelvano_binding::Backend::Cpu;
    auto model = kelvano_binding::Model::load(model_path, options);
    if (!model) return engine_failure("Failed to load VAD model", model.error());
    return on_model(std::move(*model));
  }();
  if (!inner)
    return fail(inner.error().kind, "Failed to create SileroVad: {}", inner.error().message);
  return inner;
}

Result<std::unique_ptr<SileroVad>> SileroVad::on_model(kelvano_binding::Model model) {
  kelvano_vad_info info;
  kelvano_vad_info_init(&info);
  if (const auto st = kelvano_vad_get_info(model.native(), &info); st != KELVANO_OK)
    return engine_failure("Model does not support VAD", EngineError::from_status(st, "vad info"));
  // A zero frame size must be refused here, because later calls divide by it.
  if (info.sample_rate != audio::kPipelineRate || info.frame_size == 0)
    return fail(ErrorKind::InvalidInput, "unsupported VAD model: {} Hz, {} samples per frame",
                info.sample_rate, info.frame_size);
  kelvano_vad_session_params params;
  kelvano_vad_session_params_init(&params);
  kelvano_vad_session* session = nullptr;
  if (const auto st = kelvano_vad_session_init(model.native(), &params, &session); st != KELVANO_OK)
    return engine_failure("Failed to create VAD session",
                          EngineError::from_status(st, "vad session init"));
  // Plain new, since the constructor is private and std::make_unique could not reach it.
  return std::unique_ptr<SileroVad>(new SileroVad(std::move(model), session, info.frame_size));
}

Result<std::vector<float>> SileroVad::speech_probabilities(std::span<const float> samples) {
  if (samples.size() % frame_size_ != 0)
    return fail(ErrorKind::InvalidInput, "expected whole {}-sample frames, got {} samples",
                frame_size_, samples.size());
  auto probs = [&]() -> EngineResult<std::vector<float>> {
    // The engine takes the length as a 32-bit signed integer, so it is checked before the cast:
    // 2147483647 samples at most.
    constexpr auto kI32Max = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    if (samples.size() > kI32Max)
      return tl::unexpected(EngineError(EngineErrorKind::InvalidArgument,
                                        fmt::format("length {} exceeds i32::MAX", samples.size())));
    // The stream check, the feed and the reading of results share one hold of the lock, so no
    // other locked call on the model can come between them.
    return model_.with_lock(
        [&](kelvano_binding::ModelState& state) -> EngineResult<std::vector<float>> {
          if (state.stream_active)
            return tl::unexpected(EngineError(
                EngineErrorKind::Busy,
                "a stream is active on this model; finish or drop it before vad stream_feed()"));
          if (const auto st = kelvano_vad_stream_feed(session_.get(), samples.data(),
                                                      static_cast<std::int32_t>(samples.size()));
              st != KELVANO_OK)
            return tl::unexpected(EngineError::from_status(st, "vad stream feed"));
          kelvano_vad_result result;
          kelvano_vad_result_init(&result);
          if (const auto st = kelvano_vad_get_result(session_.get(), &result); st != KELVANO_OK)
            return tl::unexpected(EngineError::from_status(st, "vad result"));
          std::vector<float> out;
          // The probabilities are read through a pointer obtained from the session, so they are
          // copied into out while the lock is still held.
          const float* p = kelvano_vad_probs(session_.get());
          if (result.n_probs > 0 && p != nullptr) out.assign(p, p + result.n_probs);
          return out;
        });
  }();
  if (!probs) return fail(ErrorKind::Unavailable, "Silero VAD error: {}", probs.error().display());
  const std::size_t frames = samples.size() / frame_size_;
  // The caller relies on one probability per frame: 1024 samples at 512 per frame must give 2.
  // push_frame reads the first entry without checking that there is one.
  if (probs->size() != frames)
    return fail(ErrorKind::Protocol, "Silero VAD returned {} probabilities for {} frames",
                probs->size(), frames);
  return std::move(*probs);
}

// Takes exactly one frame. A probability equal to the threshold is still noise, and the Speech
// result carries the frame passed in.
Result<VadFrame> SileroVad::push_frame(std::span<const float> frame) {
  if (frame.size() != frame_size_)
    return fail(ErrorKind::InvalidInput, "expected {} samples, got {}", frame_size_, frame.size());
  const auto probs = NORU_TRY(speech_probabilities(frame));
  // A NaN compares false: Noise.
  if (probs.front() > threshold_) return VadFrame{Speech{frame}};
  return VadFrame{Noise{}};
}

// Takes the same lock as a feed, so it cannot fall between a feed and the reading of its
// probabilities.
void SileroVad::reset() {
  model_.with_lock([&](kelvano_binding::ModelState&) { kelvano_vad_stream_reset(session_.get()); });
}

}  // namespace noru::vad
