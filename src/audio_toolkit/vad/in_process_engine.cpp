/*
 * Fills the table of factories through which a program builds its voice detectors and its language
 * detector; nothing is constructed until a member is called.
 */
#include "audio_toolkit/vad/in_process_engine.h"

#include "audio_toolkit/vad/smoothed_vad.h"
#include "audio_toolkit/vad/vad_backend.h"
#include "language_detection/kelvano_detector.h"

namespace noru {

InProcessEngine in_process_engine() {
  return {
      .make_vad = [](const shell::AppHandle& app,
                     VadBackend backend) -> Result<std::unique_ptr<vad::VoiceActivityDetector>> {
        // Unwrapped and wrapped again to turn the pointer into one to the base class.
        return NORU_TRY(vad::SmoothedVad::create(backend, app));
      },
      .make_vad_backend = [](const shell::AppHandle& app, VadBackend backend)
          -> Result<std::unique_ptr<vad::VadBackendDetector>> {
        return vad::create_vad_backend(backend, app);
      },
      .load_language_detector = language_detection::load_kelvano_detector,
  };
}

}  // namespace noru
