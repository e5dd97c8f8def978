#include "utils/utils.h"

#include "core/log/log.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/transcription/live_tap.h"
#include "managers/transcription/transcription_manager.h"
#include "overlay/overlay.h"
#include "shortcut/shortcut.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "tray/tray.h"

namespace noru {

void cancel_current_operation(const shell::AppHandle& app) {
  NORU_INFO(kUtilsTarget, "Initiating operation cancellation...");
  cancel_shortcut_armed().store(false);
  spawn_shortcut_task(app);

  // Each manager takes its own locks; none is held here.
  bool recording_was_active = false;
  if (auto* recording = app.try_state<audio::AudioRecordingManager>()) {
    recording_was_active = recording->is_recording();  // before the cancel clears it
    recording->cancel_recording();
  }
  auto* transcription = app.try_state<TranscriptionManager>();
  if (transcription) {
    signal_stream_worker(transcription->live_tap(), transcription->live_streaming());
    // Raises the generation before it stops the worker, so the run sees itself cancelled.
    transcription->engine().cancel_in_flight();
  }

  change_tray_icon(app, TrayActivity::Idle);
  if (app.try_state<OverlayState>()) hide_recording_overlay(app);
  if (transcription) transcription->maybe_unload_immediately("cancellation");
  if (auto* coordinator = app.try_state<TranscriptionCoordinator>())
    coordinator->notify_cancel(recording_was_active);
  NORU_INFO(kUtilsTarget, "Operation cancellation completed - returned to idle state");
}

}  // namespace noru
