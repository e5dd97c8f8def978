#pragma once
// Changing one binding's chord while the application runs, and taking every shortcut off the
// back end (and back) while the settings window records a chord.

#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/format/record.h"
#include "settings/fields.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace noru {

// The result of a change; `success` false is a normal answer with its reason in `error`.
struct BindingResponse {
  bool success = false;
  std::optional<ShortcutBinding> binding;
  std::optional<std::string> error;
};

constexpr auto describe(const BindingResponse*) {
  using format::field;
  using R = BindingResponse;
  return format::record("BindingResponse", field("success", &R::success),
                        field("binding", &R::binding), field("error", &R::error));
}

// Moves binding `id` to `chord`; the old chord is registered again when the new one is refused.
// Fails (the command fails) on a blank chord or one the active back end cannot take.
Result<BindingResponse> change_binding_impl(const shell::AppHandle& app, std::string_view id,
                                            std::string_view chord);
void restore_previous_binding(const shell::AppHandle& app, const ShortcutBinding& previous);

// Moves binding `id` back to the default chord stored with it; fails with "Binding with id
// '{}' not found" when the settings hold no such binding (the defaults are not consulted).
Result<BindingResponse> reset_binding(const shell::AppHandle& app, std::string_view id);

// Every binding but "cancel" off the back end, and back on (the post-processing binding only
// while post-processing is on), while the settings window records a chord. A binding that
// fails is skipped with a debug line.
Status suspend_all_shortcuts(const shell::AppHandle& app);
Status resume_all_shortcuts(const shell::AppHandle& app);

}  // namespace noru
