// The detector slot: building the smoothed detector, lending it, and switching back ends.

#include "core/log/log.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/audio/locks.h"
#include "settings/settings_store.h"

namespace noru::audio {

// Builds voice detectors and keeps the current one in a slot that is empty, ready or lent to a
// recording. ensure_vad_detector fills the slot only when it is empty, store_vad_detector puts a
// detector into it, and set_vad_backend swaps in another back end while nothing records. Both
// hang-overs are turned into frames of the detector's own size, so 450 and 1650 become 15 and 52
// at 512 samples a frame.
Result<LoadedVad> build_smoothed_vad(VadBackend backend, const VadFactory& make_vad) {
  if (!make_vad) return fail(ErrorKind::Internal, "no voice-activity detector factory");
  auto detector = NORU_TRY(make_vad(backend));
  const std::uint32_t frame_size = detector->frame_size();
  LoadedVad loaded{std::move(detector), vad::frames(450, frame_size),
                   vad::frames(1650, frame_size)};
  NORU_INFO(kAudioManagerTarget, "Initialized {} VAD backend ({} samples/frame)",
            vad::display_name(backend), frame_size);
  return loaded;
}

Status AudioRecordingManager::ensure_vad_detector() {
  auto slot = hold(vad_);
  // A lent detector counts as present, so no second one is built while a recording has it. The
  // lock is held through the build, which keeps two callers from both building; a failed build
  // leaves the slot empty for the next try.
  if (!std::holds_alternative<VadEmpty>(*slot)) return {};
  const AppSettings settings = load_or_create_app_settings(app_);
  auto built = build_smoothed_vad(settings.vad_backend, make_vad_);
  if (!built) return tl::unexpected(Error{built.error().kind, built.error().message});
  *slot = VadReady{std::move(*built)};
  return {};
}

void AudioRecordingManager::store_vad_detector(LoadedVad vad) {
  VadSlot previous = std::exchange(*hold(vad_), VadReady{std::move(vad)});
  // The dropped detector goes after the lock is released.
}

std::string_view AudioRecordingManager::vad_slot_state() {
  auto slot = hold(vad_);
  if (std::holds_alternative<VadReady>(*slot)) return "Ready";
  if (std::holds_alternative<VadLent>(*slot)) return "Lent";
  return "Empty";
}

Status AudioRecordingManager::set_vad_backend(VadBackend backend) {
  // Held to the end of the method, so no recording can take the binding during the swap. The
  // slot's lock is taken after this one.
  auto binding = hold(recording_binding_);
  if (!std::holds_alternative<SlotIdle>(*binding))
    return tl::unexpected(
        Error{ErrorKind::Unavailable, "Cannot change the VAD backend while recording"});
  // Built before anything is closed: if this fails, the old detector and the open stream are
  // untouched.
  auto built = build_smoothed_vad(backend, make_vad_);
  if (!built) return tl::unexpected(Error{built.error().kind, built.error().message});

  const bool was_open = is_stream_open();
  ++idle_close_generation_;
  if (was_open) stop_microphone_stream();
  // The old slot value is kept until the stream has reopened, so that it can be put back if that
  // fails.
  VadSlot old = std::exchange(*hold(vad_), VadReady{std::move(*built)});
  if (was_open) {
    if (auto reopened = start_microphone_stream(); !reopened) {
      VadSlot dropped = std::exchange(*hold(vad_), std::move(old));
      // A failure here is only logged; the caller gets the error of the first reopen, which is the
      // reason the change was undone.
      if (auto restored = start_microphone_stream(); !restored)
        NORU_ERROR(kAudioManagerTarget,
                   "Failed to restore microphone stream after VAD backend change failed: {}",
                   restored.error().message);
      return tl::unexpected(with_context(
          reopened.error(),
          fmt::format("Failed to reopen microphone with {} VAD", vad::display_name(backend))));
    }
  }
  NORU_INFO(kAudioManagerTarget, "VAD backend changed to {}", vad::display_name(backend));
  return {};
}

}  // namespace noru::audio
