/*
 * Puts the stored bindings on the keyboard back end that the settings name, once at start-up and
 * again when that choice changes. A switch takes the old chords off the previous back end, stores
 * the new choice, then registers one binding per default id, keeping the stored chord unless the
 * new back end cannot take it. Chords that were reset are written back in one update after the
 * loop, and the event goes out last. When the low-level back end cannot start, both paths store
 * the Tauri choice and register the global shortcuts.
 */
#include "shortcut/backend_switch.h"

#include <memory>
#include <utility>

#include "core/json/json.h"
#include "core/log/log.h"
#include "settings/settings_store.h"
#include "shortcut/global_shortcut.h"
#include "shortcut/shortcut.h"
#include "shortcut/zalto_keys.h"

namespace noru {
namespace {

using K = KeyboardImplementation;

void store_implementation(const shell::AppHandle& app, K implementation) {
  update_settings(app, [&](AppSettings& s) { s.keyboard_implementation = implementation; });
}

// The low-level back end could not start: the global shortcuts take over, for good.
void fall_back_to_global_shortcuts(const shell::AppHandle& app) {
  store_implementation(app, K::Tauri);
  register_all_global_shortcuts(app);
}

// K::None holds no registrations, so taking a binding off it succeeds without doing anything. The
// return after the switch covers a value outside the enumerators.
Status unregister_from(const shell::AppHandle& app, K implementation,
                       const ShortcutBinding& binding) {
  switch (implementation) {
    case K::Tauri: return unregister_global_shortcut(app, binding);
    case K::ZaltoKeys: return unregister_zalto_keys_shortcut(app, binding);
    case K::None: return {};
  }
  return {};
}

// Does not start a back end: without a managed ZaltoKeysState the call fails with Unavailable, so
// the low-level back end has to be initialised before bindings go through here.
Status register_with(const shell::AppHandle& app, K implementation,
                     const ShortcutBinding& binding) {
  switch (implementation) {
    case K::Tauri: return register_global_shortcut(app, binding);
    case K::ZaltoKeys:
      if (auto* state = app.try_state<ZaltoKeysState>())
        return register_zalto_keys_shortcut(*state, binding);
      return tl::unexpected(Error{ErrorKind::Unavailable, "ZaltoKeysState not initialized"});
    case K::None: return {};
  }
  return {};
}

void emit_implementation_changed(const shell::AppHandle& app, std::string_view value,
                                 const std::vector<std::string>& reset_bindings) {
  // For the value "tauri" and one reset id "x" the payload reads
  // {"setting":"keyboard_implementation","value":"tauri","reset_bindings":["x"]}.
  json::Writer out;
  out.begin_object();
  out.key("setting");
  out.string("keyboard_implementation");
  out.key("value");
  out.string(value);
  out.key("reset_bindings");
  json::write_value(out, reset_bindings);
  out.end_object();
  // A window that missed the event reads the stored value on its next load.
  (void)app.emitter().emit("settings-changed", out.take());
}

}  // namespace

Status initialize_shortcuts(const shell::AppHandle& app) {
  // The marker is set at the end of a run, also after a fallback or with K::None, so a later call
  // stops here instead of registering the same chords twice.
  if (app.try_state<ShortcutsInitialized>()) {
    NORU_DEBUG(kShortcutTarget, "Shortcuts already initialized");
    return {};
  }
  switch (load_or_create_app_settings(app).keyboard_implementation) {
    case K::Tauri: register_all_global_shortcuts(app); break;
    case K::ZaltoKeys:
      if (auto started = init_zalto_keys_backend(app); !started) {
        NORU_ERROR(kShortcutTarget, "Failed to initialize zalto-keys shortcuts: {}",
                   started.error().message);
        NORU_WARN(kShortcutTarget,
                  "Falling back to the Tauri global shortcuts and saving that choice in the "
                  "settings");
        fall_back_to_global_shortcuts(app);
      }
      break;
    case K::None:
      NORU_INFO(kShortcutTarget, "Built-in keyboard shortcuts disabled; use CLI flags or signals");
      break;
  }
  app.manage(std::make_shared<ShortcutsInitialized>());  // a racing call's marker stays
  NORU_INFO(kShortcutTarget, "Shortcuts initialized successfully");
  return {};
}

Result<ImplementationChangeResult> change_keyboard_implementation_setting(
    const shell::AppHandle& app, std::string_view implementation) {
  K next = K::Tauri;
  if (auto exact = from_text<K>(implementation)) {
    next = *exact;
  } else {
    NORU_WARN(kShortcutTarget, "Invalid keyboard implementation '{}', defaulting to tauri",
              implementation);
  }
  const AppSettings before = load_or_create_app_settings(app);
  const K previous = before.keyboard_implementation;
  // Returns before anything is unregistered, stored or announced, so choosing the active back end
  // again leaves its registrations alone.
  if (next == previous) return ImplementationChangeResult{};
  NORU_INFO(kShortcutTarget, "Switching keyboard implementation from {} to {}",
            debug_name(previous), debug_name(next));

  // Works from the settings as they were before the switch. A failed removal is only logged, so
  // one chord that will not come off does not stop the switch. The cancel chord is left out
  // because it is registered only while a dictation records.
  for (const auto& [id, binding] : before.bindings) {
    if (id == "cancel") continue;
    if (auto removed = unregister_from(app, previous, binding); !removed)
      NORU_WARN(kShortcutTarget, "Failed to unregister shortcut '{}' during switch: {}", id,
                removed.error().message);
  }
  // Stored before the new back end is filled: a crash in between registers from the settings
  // on the next start.
  store_implementation(app, next);

  if (next == K::ZaltoKeys && !app.try_state<ZaltoKeysState>()) {
    auto started = init_zalto_keys_backend(app);
    if (started) return ImplementationChangeResult{};  // it registered the bindings itself
    std::string message =
        fmt::format("Failed to initialize ZaltoKeys: {}", started.error().message);
    NORU_ERROR(kShortcutTarget, "{}", message);
    // By now the old chords have been taken off and the choice that failed is stored, so both
    // steps are needed. The global shortcuts end up active even when the previous choice was
    // K::None.
    fall_back_to_global_shortcuts(app);
    return tl::unexpected(Error{
        ErrorKind::Unavailable,
        message + ". The keyboard implementation was reverted to the Tauri global shortcuts."});
  }

  const AppSettings defaults = get_default_settings();
  AppSettings settings = load_or_create_app_settings(app);
  ImplementationChangeResult result;
  // The ids come from the defaults, so a binding missing from the settings is still registered,
  // with its default chord.
  for (const auto& [id, fallback] : defaults.bindings) {
    if (id == "cancel") continue;
    if (id == "transcribe_with_post_process" && !settings.post_process_enabled) continue;
    auto stored = settings.bindings.find(id);
    ShortcutBinding binding = stored != settings.bindings.end() ? stored->second : fallback;
    if (auto valid = validate_shortcut_for_implementation(binding.current_binding, next); !valid) {
      NORU_INFO(kShortcutTarget, "Shortcut '{}' ({}) is invalid for {}: {}. Resetting to default.",
                id, binding.current_binding, debug_name(next), valid.error().message);
      // Only the chord is replaced; the other fields of a stored binding stay. The default chord
      // is not validated here: if the back end refuses it, the registration below logs that and
      // the id still counts as reset.
      binding.current_binding = fallback.current_binding;
      settings.bindings[id] = binding;
      result.reset_bindings.push_back(id);
    }
    if (auto added = register_with(app, next, binding); !added)
      NORU_ERROR(kShortcutTarget, "Failed to register shortcut '{}' for {}: {}", id,
                 debug_name(next), added.error().message);
  }
  if (!result.reset_bindings.empty()) {
    // Copies just the reset ids into the current settings. Writing back the whole copy loaded
    // before the loop would undo a setting changed since then.
    update_settings(app, [&](AppSettings& s) {
      for (const auto& id : result.reset_bindings) s.bindings[id] = settings.bindings[id];
    });
  }
  emit_implementation_changed(app, implementation, result.reset_bindings);
  NORU_INFO(kShortcutTarget, "Keyboard implementation switched to {}", debug_name(next));
  return result;
}

}  // namespace noru
