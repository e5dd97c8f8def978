#include "shortcut/commands.h"

#include <nlohmann/json.hpp>

#include "commands/audio_commands.h"
#include "commands/audio_services.h"
#include "commands/dispatcher.h"
#include "core/log/log.h"
#include "settings/reading.h"
#include "settings/settings_store.h"
#include "shortcut/key_recording.h"

namespace noru::shortcut {

std::string to_json_text(const SecureInputStatus& s) {
  nlohmann::ordered_json out;
  out["enabled"] = s.enabled;
  out["sustained"] = s.sustained;
  out["culprit_pid"] = s.culprit_pid ? nlohmann::ordered_json(*s.culprit_pid) : nullptr;
  out["culprit_name"] = s.culprit_name ? nlohmann::ordered_json(*s.culprit_name) : nullptr;
  out["fallback_active"] = s.fallback_active;
  out["covered_bindings"] = s.covered_bindings;
  out["degraded_bindings"] = s.degraded_bindings;
  out["uncovered_bindings"] = s.uncovered_bindings;
  out["recorder_blocked"] = s.recorder_blocked;
  return out.dump();
}

Status change_vad_backend_setting(const shell::AppHandle& app, VadBackend backend) {
  if (load_or_create_app_settings(app).vad_backend == backend) return {};
  if (auto changed = app.state<RecordingControls>().set_vad_backend(backend); !changed)
    return fail(changed.error().kind, "Failed to update VAD backend: {}", changed.error().message);
  update_settings(app, [&](AppSettings& s) { s.vad_backend = backend; });
  return {};
}

AvailableAccelerators get_available_accelerators(const shell::AppHandle&, EngineControls* engine) {
  return engine->available_accelerators();
}

Status run_keyboard_diagnostic(const shell::AppHandle&, std::optional<std::uint64_t>) {
  return fail(ErrorKind::Unavailable, std::string(kKeyboardDiagnosticUnsupported));
}

void apply_window_theme(const shell::AppHandle& app, Theme theme) {
  auto window = app.get_webview_window(kRecordingWindow);
  if (!window) return;
  std::optional<shell::Theme> explicit_theme;
  if (theme == Theme::Light) explicit_theme = shell::Theme::Light;
  if (theme == Theme::Dark) explicit_theme = shell::Theme::Dark;
  if (auto set = window->set_theme(explicit_theme); !set)
    NORU_WARN(kShortcutTarget, "Failed to apply window theme: {}", set.error().message);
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

}  // namespace noru::shortcut
