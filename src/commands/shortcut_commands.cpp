/*
 * Compares the wanted detector backend with the stored one, applies a new one to the recording
 * controls and saves it last, so a refused change can simply be tried again.
 */
#include "commands/shortcut_commands.h"

#include "commands/audio_services.h"
#include "settings/settings_store.h"

namespace noru::shortcut {

Status change_vad_backend_setting(const shell::AppHandle& app, VadBackend backend) {
  if (load_or_create_app_settings(app).vad_backend == backend) return {};
  // The refusal keeps its error kind; just the message gains the prefix.
  if (auto changed = app.state<RecordingControls>().set_vad_backend(backend); !changed)
    return fail(changed.error().kind, "Failed to update VAD backend: {}", changed.error().message);
  update_settings(app, [&](AppSettings& s) { s.vad_backend = backend; });
  return {};
}

}  // namespace noru::shortcut
