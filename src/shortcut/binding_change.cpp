/*
 * Moves one binding to another chord so that the back end and the settings store stay in step. The
 * old chord comes off first, the new one is validated and registered, and the store is written
 * last; a refusal at either step puts the old chord back and leaves the store as it was. Resetting
 * a binding runs through the same path with its default chord. Suspending and resuming touch the
 * back end alone, so the store still tells resume what to register.
 */
#include "shortcut/binding_change.h"

#include <utility>

#include "core/log/log.h"
#include "core/unicode/unicode.h"
#include "settings/settings_store.h"
#include "shortcut/shortcut.h"
#include "shortcut/zalto_keys.h"

namespace noru {

Result<BindingResponse> change_binding_impl(const shell::AppHandle& app, std::string_view id,
                                            std::string_view chord) {
  // Trimming serves this test only: a chord of blanks is refused, while any other is stored and
  // registered exactly as given, outer spaces included.
  if (unicode::trim_white_space(chord).empty())
    return tl::unexpected(Error{ErrorKind::InvalidInput, "Binding cannot be empty"});
  AppSettings settings = load_or_create_app_settings(app);
  ShortcutBinding old;
  // A binding absent from the settings is taken from the defaults. An id unknown to both is a
  // normal answer with success false, not a failed command.
  if (auto stored = settings.bindings.find(std::string(id)); stored != settings.bindings.end()) {
    old = stored->second;
  } else {
    const AppSettings defaults = get_default_settings();
    auto fallback = defaults.bindings.find(std::string(id));
    if (fallback == defaults.bindings.end()) {
      std::string message = fmt::format("Binding with id '{}' not found in defaults", id);
      NORU_WARN(kShortcutTarget, "change_binding error: {}", message);
      return BindingResponse{false, std::nullopt, std::move(message)};
    }
    NORU_WARN(kShortcutTarget, "Binding '{}' not found in settings, creating from defaults", id);
    old = fallback->second;
  }

  // Starting from a copy keeps the remaining fields, among them default_binding, which
  // reset_binding later reads.
  ShortcutBinding updated = old;
  updated.current_binding = std::string(chord);
  const auto validated = [&]() -> Status {
    auto valid = validate_shortcut_for_implementation(chord, settings.keyboard_implementation);
    if (!valid)
      NORU_WARN(kShortcutTarget, "change_binding validation error: {}", valid.error().message);
    return valid;
  };
  // The cancel chord is registered only while a dictation records, so it is checked here: a
  // chord refused then could not cancel that dictation.
  if (id == "cancel" && settings.bindings.contains("cancel")) {
    // A refused chord returns from here with the store untouched. No registration is made or
    // removed on this path.
    NORU_TRY(validated());
    update_settings(app, [&](AppSettings& s) { s.bindings["cancel"] = updated; });
    return BindingResponse{true, std::move(updated), std::nullopt};
  }

  // The old chord has to go first: the global back end refuses a chord that is already registered,
  // so keeping it would make a change to the same chord fail. A failed removal is logged and the
  // change goes on.
  if (auto removed = unregister_shortcut(app, old); !removed)
    NORU_ERROR(kShortcutTarget, "change_binding error: {}",
               fmt::format("Failed to unregister shortcut: {}", removed.error().message));
  if (auto valid = validated(); !valid) {
    restore_previous_binding(app, old);
    return tl::unexpected(std::move(valid.error()));
  }
  if (auto added = register_shortcut(app, updated); !added) {
    std::string message = fmt::format("Failed to register shortcut: {}", added.error().message);
    NORU_ERROR(kShortcutTarget, "change_binding error: {}", message);
    restore_previous_binding(app, old);
    return BindingResponse{false, std::nullopt, std::move(message)};
  }
  // Stored only once the back end has accepted the chord, so a refused one is not read back on the
  // next start.
  update_settings(app, [&](AppSettings& s) { s.bindings[std::string(id)] = updated; });
  return BindingResponse{true, std::move(updated), std::nullopt};
}

Result<BindingResponse> reset_binding(const shell::AppHandle& app, std::string_view id) {
  const AppSettings settings = load_or_create_app_settings(app);
  auto stored = settings.bindings.find(std::string(id));
  if (stored == settings.bindings.end())
    return tl::unexpected(
        Error{ErrorKind::NotFound, fmt::format("Binding with id '{}' not found", id)});
  return change_binding_impl(app, id, stored->second.default_binding);
}

// Makes a single attempt. If that fails too, the binding stays unregistered although the settings
// still list it, and the log is the only trace.
void restore_previous_binding(const shell::AppHandle& app, const ShortcutBinding& previous) {
  if (auto added = register_shortcut(app, previous); !added)
    NORU_ERROR(kShortcutTarget, "Failed to restore previous binding '{}' ({}): {}", previous.id,
               previous.current_binding, added.error().message);
}

Status suspend_all_shortcuts(const shell::AppHandle& app) {
  for (const auto& [id, binding] : load_or_create_app_settings(app).bindings) {
    if (id == "cancel") continue;
    if (auto removed = unregister_shortcut(app, binding); !removed)
      NORU_DEBUG(kShortcutTarget, "suspend_all_shortcuts: could not unregister '{}': {}", id,
                 removed.error().message);
  }
  return {};
}

Status resume_all_shortcuts(const shell::AppHandle& app) {
  // Loaded afresh, so a chord changed while the shortcuts were suspended is registered in its new
  // form.
  const AppSettings settings = load_or_create_app_settings(app);
  for (const auto& [id, binding] : settings.bindings) {
    if (id == "cancel") continue;
    if (id == "transcribe_with_post_process" && !settings.post_process_enabled) continue;
    if (auto added = register_shortcut(app, binding); !added)
      NORU_DEBUG(kShortcutTarget, "resume_all_shortcuts: could not register '{}': {}", id,
                 added.error().message);
  }
  return {};
}

}  // namespace noru
