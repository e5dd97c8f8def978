#pragma once
// The shortcut module's commands: the secure-input status, the detector choice, the engine's
// accelerators, the keyboard diagnostic and key recording.

#include "core/error/error.h"
#include "settings/enums.h"
#include "shell/app_handle.h"
#include "shortcut/key_recording.h"

namespace noru {

class CommandDispatcher;

namespace shortcut {

// The stored value already: nothing happens. Else the recording manager rebuilds the detector
// first ("Failed to update VAD backend: {}" when it refuses), and only then is it stored.
// Blocks while the stream reopens.
Status change_vad_backend_setting(const shell::AppHandle& app, VadBackend backend);

void register_shortcut_commands(CommandDispatcher& dispatcher);

void register_key_recording_commands(CommandDispatcher& dispatcher, KeyRecordingSeams seams);

}  // namespace shortcut
}  // namespace noru
