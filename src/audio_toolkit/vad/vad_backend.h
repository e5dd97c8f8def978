#pragma once
// Building the back end that the `vad_backend` setting names.

#include <memory>
#include <string_view>

#include "audio_toolkit/vad/vad.h"
#include "settings/enums.h"
#include "shell/app.h"

namespace noru::vad {

inline constexpr std::string_view kVadLogTarget = "noru_app_lib::audio_toolkit::vad";

// The back end's name in log lines and error texts.
std::string_view display_name(VadBackend backend);

// `silero` loads the VAD model from the application's resources; `earshot` never fails.
Result<std::unique_ptr<VadBackendDetector>> create_vad_backend(VadBackend backend,
                                                               const shell::AppHandle& app);

}  // namespace noru::vad
