#include "commands/shortcut_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "commands/audio_commands.h"
#include "commands/audio_services.h"
#include "commands/dispatcher.h"
#include "settings/reading.h"
#include "settings/settings_store.h"
#include "shortcut/commands.h"

namespace noru::shortcut {

Status change_vad_backend_setting(const shell::AppHandle& app, VadBackend backend) {
  if (load_or_create_app_settings(app).vad_backend == backend) return {};
  if (auto changed = app.state<RecordingControls>().set_vad_backend(backend); !changed)
    return fail(changed.error().kind, "Failed to update VAD backend: {}", changed.error().message);
  update_settings(app, [&](AppSettings& s) { s.vad_backend = backend; });
  return {};
}

void register_shortcut_commands(CommandDispatcher& d) {
  d.register_command("get_secure_input_status", sync_command([](const shell::AppHandle&) {
                       return JsonText{to_json_text(SecureInputStatus{})};
                     }));
  d.register_command(
      "change_vad_backend_setting",
      blocking_command(std::string(kAudioTaskJoinFailed), &change_vad_backend_setting,
                       Arg<VadBackend, Result<VadBackend> (*)(json::Source&)>{
                           "backend", &read_enum_setting<VadBackend>}));
  // Refused by the dispatcher where no transcription manager is managed.
  d.register_command(
      "get_available_accelerators",
      blocking_command(std::string(kGetAcceleratorsPanicked), &get_available_accelerators,
                       StateRef<EngineControls>{"engine"}));
  d.register_command(
      "run_keyboard_diagnostic",
      async_command(&run_keyboard_diagnostic, Arg<std::optional<std::uint64_t>>{"durationSecs"}));
}

void register_key_recording_commands(CommandDispatcher& d, KeyRecordingSeams seams) {
  d.register_command("start_zalto_keys_recording",
                     sync_command(
                         [seams](const shell::AppHandle& app, std::string binding_id) {
                           return start_zalto_keys_recording(app, seams, std::move(binding_id));
                         },
                         Arg<std::string>{"bindingId"}));
  d.register_command("stop_zalto_keys_recording",
                     sync_command([seams](const shell::AppHandle& app) {
                       return stop_zalto_keys_recording(app, seams);
                     }));
}

}  // namespace noru::shortcut
