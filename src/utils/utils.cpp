#include "utils/utils.h"

#include "core/log/log.h"
#include "managers/audio/audio_recording_manager.h"

namespace noru {

void cancel_current_operation(const shell::AppHandle& app) {
  NORU_INFO(kUtilsTarget, "Initiating operation cancellation...");
  // The manager takes its own locks; none is held here.
  if (auto* recording = app.try_state<audio::AudioRecordingManager>())
    recording->cancel_recording();
  NORU_INFO(kUtilsTarget, "Operation cancellation completed - returned to idle state");
}

}  // namespace noru
