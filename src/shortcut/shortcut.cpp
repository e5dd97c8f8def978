/*
 * Passes each binding to the back end that the settings name at the moment of the call, and keeps
 * the cancel chord in step with its armed flag. startup_bindings only chooses bindings and
 * registers none. The cancel chord has its own path: sync_cancel_shortcut compares the flag with
 * the binding remembered in CancelShortcut and closes the gap through register_shortcut or
 * unregister_shortcut.
 */
#include "shortcut/shortcut.h"

#include <memory>

#include "core/log/log.h"
#include "settings/debug_form.h"
#include "settings/settings_store.h"
#include "shortcut/global_shortcut.h"
#include "shortcut/zalto_keys.h"

namespace noru {
namespace {

CancelShortcut& cancel_state(const shell::AppHandle& app) {
  if (auto* state = app.try_state<CancelShortcut>()) return *state;
  app.manage(std::make_shared<CancelShortcut>());  // a racing first one wins; both see it
  return app.state<CancelShortcut>();
}

}  // namespace

std::vector<ShortcutBinding> startup_bindings(const shell::AppHandle& app) {
  const AppSettings defaults = get_default_settings();
  const AppSettings settings = load_or_create_app_settings(app);
  log_loaded_settings(settings);
  std::vector<ShortcutBinding> out;
  // Walks the defaults and not the stored map: a stored id unknown to the defaults is left out,
  // and a default id missing from the settings still gets its default chord.
  for (const auto& [id, binding] : defaults.bindings) {
    if (id == "cancel") continue;
    if (id == "transcribe_with_post_process" && !settings.post_process_enabled) continue;
    auto stored = settings.bindings.find(id);
    out.push_back(stored != settings.bindings.end() ? stored->second : binding);
  }
  return out;
}

Status register_shortcut(const shell::AppHandle& app, const ShortcutBinding& binding) {
  switch (load_or_create_app_settings(app).keyboard_implementation) {
    case KeyboardImplementation::Tauri: return register_global_shortcut(app, binding);
    case KeyboardImplementation::ZaltoKeys:
      if (auto* state = app.try_state<ZaltoKeysState>())
        return register_zalto_keys_shortcut(*state, binding);
      return tl::unexpected(Error{ErrorKind::Unavailable, "ZaltoKeysState not initialized"});
    case KeyboardImplementation::None: return {};
  }
  return {};
}

Status unregister_shortcut(const shell::AppHandle& app, const ShortcutBinding& binding) {
  // The back end is read anew and not remembered per binding, so a binding has to be taken off
  // before the setting moves to another back end.
  switch (load_or_create_app_settings(app).keyboard_implementation) {
    case KeyboardImplementation::Tauri: return unregister_global_shortcut(app, binding);
    case KeyboardImplementation::ZaltoKeys: return unregister_zalto_keys_shortcut(app, binding);
    case KeyboardImplementation::None: return {};
  }
  return {};
}

void spawn_shortcut_task(const shell::AppHandle& app) {
  app.runtime().spawn([app] { sync_cancel_shortcut(app); });
}

void sync_cancel_shortcut(const shell::AppHandle& app) {
  CancelShortcut& cancel = cancel_state(app);
  // Held for the whole reconciliation, back-end call included, so runs never interleave.
  cancel.registered.with(
      [&](std::optional<ShortcutBinding>& registered) {
        const bool wanted = cancel_shortcut_armed().load(std::memory_order_seq_cst);
        // Makes repeated runs harmless: with the flag set and a binding recorded, a second run
        // returns here.
        if (wanted == registered.has_value()) return;
        if (!wanted) {
          // On failure the record is kept, so the next run finds the same difference and tries
          // again.
          if (auto removed = unregister_shortcut(app, *registered); !removed) {
            NORU_ERROR(kShortcutTarget, "Failed to unregister cancel shortcut: {}",
                       removed.error().message);
            return;
          }
          registered.reset();
          return;
        }
        const AppSettings settings = load_or_create_app_settings(app);
        auto found = settings.bindings.find("cancel");
        if (found == settings.bindings.end()) return;
        if (auto added = register_shortcut(app, found->second); !added) {
          NORU_ERROR(kShortcutTarget, "Failed to register cancel shortcut: {}",
                     added.error().message);
          return;
        }
        // Recorded only after the back end accepted it; after a failure the slot stays empty and a
        // later run can retry.
        registered = found->second;
      },
      OnPoison::recover());
}

}  // namespace noru
