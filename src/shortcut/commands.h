#pragma once
// The shortcut module's command handlers besides key recording and the bindings, and the main
// window's theme; commands/shortcut_commands.h registers them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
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
std::string to_json_text(const SecureInputStatus& status);

inline constexpr std::string_view kGetAcceleratorsPanicked = "get_available_accelerators panicked";
inline constexpr std::string_view kKeyboardDiagnosticUnsupported =
    "The keyboard diagnostic is only supported on macOS";

// What the keyboard diagnostic reports where it runs; never produced on this platform.
struct KeyboardDiagnosticReport {};

// Blocks while the engine lists its devices.
AvailableAccelerators get_available_accelerators(const shell::AppHandle& app,
                                                 EngineControls* engine);
// Always kKeyboardDiagnosticUnsupported, whatever the duration.
Status run_keyboard_diagnostic(const shell::AppHandle& app,
                               std::optional<std::uint64_t> duration_secs);

// The main window follows `theme` (`system`: the system's); no main window: nothing. A refusal
// is only logged ("Failed to apply window theme: {}").
void apply_window_theme(const shell::AppHandle& app, Theme theme);

}  // namespace noru::shortcut
