#pragma once
// Reading and saving the settings through the store `settings_store.json`, under the one
// settings lock. Every load-change-save goes through `update_settings`, so concurrent changes
// never undo each other.

#include <filesystem>
#include <type_traits>
#include <utility>

#include "core/sync/guarded.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace noru {

// The settings lock, managed state of the application. The order is: this lock, then the
// store's own lock (nothing that holds the store's lock calls into the settings).
class SettingsLock {
 public:
  template <class F>
  decltype(auto) with(F&& f) {
    return lock_.with([&](Held&) -> decltype(auto) { return std::forward<F>(f)(); },
                      OnPoison::warn(kSettingsTarget, "Settings lock was poisoned, recovering"));
  }

 private:
  struct Held {};
  Guarded<Held> lock_;
};

// `settings_store.json` in the portable data folder, else the bare name the store resolves
// in the application data folder.
std::filesystem::path settings_store_path();

// A fresh, complete record: read, salvaged, migrated and repaired, written back when that
// changed it. Ends the process with "Failed to initialize store" when the store cannot open.
AppSettings load_or_create_app_settings(const shell::AppHandle& app);

// Replaces the store's "settings" with the record; the file follows after the store's delay.
void write_settings(const shell::AppHandle& app, AppSettings settings);

// Loads, lets `change` edit the record, saves it, all under the settings lock; returns what
// `change` returns. A `change` that returns a failed Result refuses the change: nothing is
// saved. Side effects that load or save settings themselves run after it returns.
template <class F>
auto update_settings(const shell::AppHandle& app, F&& change);

namespace detail {
template <class T>
inline constexpr bool is_result = false;
template <class T, class E>
inline constexpr bool is_result<tl::expected<T, E>> = true;

AppSettings load_settings_unlocked(const shell::AppHandle& app);
void write_settings_unlocked(const shell::AppHandle& app, AppSettings settings);
SettingsLock& settings_lock(const shell::AppHandle& app);
}  // namespace detail

template <class F>
auto update_settings(const shell::AppHandle& app, F&& change) {
  return detail::settings_lock(app).with([&]() -> decltype(auto) {
    AppSettings settings = detail::load_settings_unlocked(app);
    if constexpr (std::is_void_v<std::invoke_result_t<F, AppSettings&>>) {
      std::forward<F>(change)(settings);
      detail::write_settings_unlocked(app, std::move(settings));
    } else {
      auto result = std::forward<F>(change)(settings);
      if constexpr (detail::is_result<decltype(result)>) {
        if (!result) return result;
      }
      detail::write_settings_unlocked(app, std::move(settings));
      return result;
    }
  });
}

}  // namespace noru
