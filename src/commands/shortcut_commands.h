#pragma once
// The voice-activity detector's choice, which the shortcut module's recording controls apply.

#include "core/error/error.h"
#include "settings/enums.h"
#include "shell/app_handle.h"

namespace noru::shortcut {

// The stored value already: nothing happens. Else the recording manager rebuilds the detector
// first ("Failed to update VAD backend: {}" when it refuses), and only then is it stored.
// Blocks while the stream reopens.
Status change_vad_backend_setting(const shell::AppHandle& app, VadBackend backend);

}  // namespace noru::shortcut
