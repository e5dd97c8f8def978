#pragma once
// Which keyboard back end holds the shortcuts: the one-time start-up registration and the
// switch between back ends while the application runs. Both run on the command's thread and
// take no lock of their own; the settings store and the back ends serialise their own work.

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/format/record.h"
#include "shell/app_handle.h"

namespace noru {

// The answer of a switch: `success` is true whenever one is returned; `reset_bindings` names
// the bindings whose chord the new back end could not take and that went back to the default.
struct ImplementationChangeResult {
  bool success = true;
  std::vector<std::string> reset_bindings;
};

constexpr auto describe(const ImplementationChangeResult*) {
  using format::field;
  using R = ImplementationChangeResult;
  return format::record(
             "ImplementationChangeResult", field("success", &R::success),
             field("reset_bindings", &R::reset_bindings)
                 .documented(
                     " List of binding IDs that were reset to defaults due to incompatibility"))
      .documented(" Result of changing keyboard implementation");
}

// Managed once initialize_shortcuts has registered the shortcuts in this process.
struct ShortcutsInitialized {};

// Registers the bindings with the back end the settings name, once per process; when the
// low-level back end cannot start, falls back to the global shortcuts and stores that choice.
Status initialize_shortcuts(const shell::AppHandle& app);

// Moves every binding to the back end `implementation` names (any other text: `tauri`),
// resetting to the default each chord the new back end cannot take, and announces it with
// "settings-changed". Fails only when the low-level back end cannot start.
Result<ImplementationChangeResult> change_keyboard_implementation_setting(
    const shell::AppHandle& app, std::string_view implementation);

}  // namespace noru
