#include "shortcut/commands.h"

#include <nlohmann/json.hpp>

#include "core/log/log.h"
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

}  // namespace noru::shortcut
