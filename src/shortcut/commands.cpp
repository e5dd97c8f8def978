/*
 * Answers the secure-input and keyboard-diagnostic commands with fixed results, passes the
 * accelerator query on to the engine, and applies the chosen theme to the main window.
 */
#include "shortcut/commands.h"

#include "core/log/log.h"
#include "shortcut/key_recording.h"

namespace noru::shortcut {

std::string to_json_text(const SecureInputStatus& status) {
  return json::write_to_text([&](json::Sink& out) { json::write_record(out, status); });
}

SecureInputStatus get_secure_input_status(const shell::AppHandle&) { return {}; }

// The engine pointer is used without a check, so the caller must pass a live one.
AvailableAccelerators get_available_accelerators(const shell::AppHandle&, EngineControls* engine) {
  return engine->available_accelerators();
}

Result<KeyboardDiagnosticReport> run_keyboard_diagnostic(const shell::AppHandle&,
                                                         std::optional<std::uint64_t>) {
  return fail(ErrorKind::Unavailable, std::string(kKeyboardDiagnosticUnsupported));
}

void apply_window_theme(const shell::AppHandle& app, Theme theme) {
  auto window = app.get_webview_window(kRecordingWindow);
  if (!window) return;
  // Stays empty for any theme other than Light or Dark, which leaves the window to follow the
  // system instead of pinning a look.
  std::optional<shell::Theme> explicit_theme;
  if (theme == Theme::Light) explicit_theme = shell::Theme::Light;
  if (theme == Theme::Dark) explicit_theme = shell::Theme::Dark;
  if (auto set = window->set_theme(explicit_theme); !set)
    NORU_WARN(kShortcutTarget, "Failed to apply window theme: {}", set.error().message);
}

}  // namespace noru::shortcut
