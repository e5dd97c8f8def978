#pragma once
// The shortcut module's command handlers besides key recording and the bindings, and the main
// window's theme; commands/shortcut_commands.h registers them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/format/record.h"
#include "core/json/json.h"
#include "managers/transcription/engine_controls.h"
#include "settings/enums.h"
#include "shell/app_handle.h"

namespace noru::shortcut {

// Whether the system's secure text input keeps shortcuts or key recording from working. This
// platform has no such mode: always the default, nothing blocked.
struct SecureInputStatus {
  bool enabled = false;
  bool sustained = false;
  std::optional<std::int32_t> culprit_pid;
  std::optional<std::string> culprit_name;
  bool fallback_active = false;
  std::vector<std::string> covered_bindings;
  std::vector<std::string> degraded_bindings;
  std::vector<std::string> uncovered_bindings;
  bool recorder_blocked = false;
};
constexpr auto describe(const SecureInputStatus*) {
  using format::field;
  using S = SecureInputStatus;
  return format::record(
      "SecureInputStatus",
      field("enabled", &S::enabled).documented(" Secure input is currently enabled (live check)"),
      field("sustained", &S::sustained)
          .documented(" Enabled continuously long enough to be considered stuck (not just a\n"
                      " password field gaining momentary focus)"),
      field("culprit_pid", &S::culprit_pid), field("culprit_name", &S::culprit_name),
      field("fallback_active", &S::fallback_active)
          .documented(" Carbon fallback registrations are currently active"),
      field("covered_bindings", &S::covered_bindings)
          .documented(" Binding ids shadow-registered with identical semantics"),
      field("degraded_bindings", &S::degraded_bindings)
          .documented(" Side-specific binding ids widened to match either side while shadowed"),
      field("uncovered_bindings", &S::uncovered_bindings)
          .documented(" Binding ids that cannot fire at all (e.g. fn+key, registration failure)"),
      field("recorder_blocked", &S::recorder_blocked)
          .documented(" The user tried to record a shortcut while secure input was active.\n"
                      " Treated as user impact even when every binding is covered, so the\n"
                      " warning banner appears and explains why recording refused."));
}
std::string to_json_text(const SecureInputStatus& status);

inline constexpr std::string_view kGetAcceleratorsPanicked = "get_available_accelerators panicked";
inline constexpr std::string_view kKeyboardDiagnosticUnsupported =
    "The keyboard diagnostic is only supported on macOS";

// What the keyboard diagnostic counts while it listens, where it runs; never produced on this
// platform, whose diagnostic always fails.
struct KeyboardDiagnosticReport {
  bool secure_input_enabled = false;
  std::optional<std::int32_t> culprit_pid;
  std::optional<std::string> culprit_name;
  std::uint32_t key_down = 0;
  std::uint32_t key_up = 0;
  std::uint32_t flags_changed = 0;
  std::uint32_t mouse = 0;
  std::uint32_t duration_ms = 0;
};
constexpr auto describe(const KeyboardDiagnosticReport*) {
  using format::field;
  using R = KeyboardDiagnosticReport;
  return format::record(
      "KeyboardDiagnosticReport", field("secure_input_enabled", &R::secure_input_enabled),
      field("culprit_pid", &R::culprit_pid), field("culprit_name", &R::culprit_name),
      field("key_down", &R::key_down)
          .documented(" Counts only — key identity is deliberately never captured."),
      field("key_up", &R::key_up), field("flags_changed", &R::flags_changed),
      field("mouse", &R::mouse), field("duration_ms", &R::duration_ms));
}

// Always the default status: nothing here can be blocked by secure input.
SecureInputStatus get_secure_input_status(const shell::AppHandle& app);
// Blocks while the engine lists its devices.
AvailableAccelerators get_available_accelerators(const shell::AppHandle& app,
                                                 EngineControls* engine);
// Always kKeyboardDiagnosticUnsupported, whatever the duration.
Result<KeyboardDiagnosticReport> run_keyboard_diagnostic(
    const shell::AppHandle& app, std::optional<std::uint64_t> duration_secs);

// The main window follows `theme` (`system`: the system's); no main window: nothing. A refusal
// is only logged ("Failed to apply window theme: {}").
void apply_window_theme(const shell::AppHandle& app, Theme theme);

}  // namespace noru::shortcut
