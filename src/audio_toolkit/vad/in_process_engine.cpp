#include "app/run.h"
#include "audio_toolkit/vad/smoothed_vad.h"

namespace noru {

InProcessEngine in_process_engine() {
  return {
      .make_vad = [](const shell::AppHandle& app,
                     VadBackend backend) -> Result<std::unique_ptr<vad::VoiceActivityDetector>> {
        return NORU_TRY(vad::SmoothedVad::create(backend, app));
      }};
}

}  // namespace noru
