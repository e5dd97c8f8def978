#pragma once
// Building the back end that the `vad_backend` setting names.

#include <memory>
#include <string_view>

#include "audio_toolkit/vad/vad.h"
#include "settings/enums.h"
#include "shell/app_handle.h"

namespace noru::vad {

// `silero` loads the VAD model from the application's resources; `earshot` never fails.
Result<std::unique_ptr<VadBackendDetector>> create_vad_backend(VadBackend backend,
                                                               const shell::AppHandle& app);

}  // namespace noru::vad
