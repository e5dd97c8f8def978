/*
 * Connects the settings record to the application's store. Loading hands the stored value, with
 * callbacks for writing it back, to the load code; saving converts the whole record to its store
 * form. The public functions take the settings lock and call the unlocked ones, which
 * `update_settings` also uses to keep load, change and save under one lock.
 */
#include "settings/settings_store.h"

#include "core/log/log.h"
#include "folders/folders.h"
#include "settings/json_form.h"
#include "settings/load.h"
#include "shell/store.h"

namespace noru {
namespace {

constexpr const char* kSettingsKey = "settings";

std::shared_ptr<shell::Store> open_settings_store(const shell::AppHandle& app) {
  auto store = app.open_store(settings_store_path());
  // Does not return, so the dereference below has a store.
  if (!store) log::fatal(kSettingsTarget, "Failed to initialize store");
  return std::move(*store);
}

}  // namespace

std::filesystem::path settings_store_path() {
  // Qualified to reach the overload that takes the folder.
  return noru::settings_store_path(portable_data_dir());
}

namespace detail {

SettingsLock& settings_lock(const shell::AppHandle& app) { return app.state<SettingsLock>(); }

// The caller must hold the settings lock, since loading may also write. The callbacks capture
// `store` by reference, so it has to live until the load returns.
AppSettings load_settings_unlocked(const shell::AppHandle& app) {
  auto store = open_settings_store(app);
  const SettingsLoadTarget target{
      [&](nlohmann::json stored_form) { store->set(kSettingsKey, std::move(stored_form)); },
      [&] { store->keep_file("held settings that could not be read"); },
  };
  return load_settings_value(store->get(kSettingsKey), target, process_settings_load_context());
}

void write_settings_unlocked(const shell::AppHandle& app, AppSettings settings) {
  open_settings_store(app)->set(kSettingsKey, settings_to_json_value(settings));
}

}  // namespace detail

AppSettings load_or_create_app_settings(const shell::AppHandle& app) {
  return detail::settings_lock(app).with([&] { return detail::load_settings_unlocked(app); });
}

void write_settings(const shell::AppHandle& app, AppSettings settings) {
  detail::settings_lock(app).with(
      [&] { detail::write_settings_unlocked(app, std::move(settings)); });
}

}  // namespace noru
