#pragma once
// An application in manual mode for the settings tests: its data folder is a temporary one,
// the settings lock is managed, and the data protection's user keys live in that folder.

#include <optional>
#include <vector>

#include "noru_test/temp_dir.h"
#include "settings/settings_store.h"
#include "shell/testing/control.h"
#include "win32/testing/dpapi.h"

namespace noru::test_support {

struct SettingsApp {
  // `with_folders`: the shell's folders as the program sets them (the data folder and its
  // recordings folder, and the resource folder `dir/resources-root`), not only the store's
  // folder.
  explicit SettingsApp(shell::testing::Control::Mode mode = shell::testing::Control::Mode::Manual,
                       bool with_folders = false)
      : control(mode) {
    win32sim::switch_user(dir / "config");
    shell::Builder builder;
    if (with_folders) {
      shell::ShellPaths paths;
      paths.app_data_dir = dir.path();
      paths.recordings_dir = dir / "recordings";
      paths.resource_dir = dir / "resources-root";
      builder.paths(std::move(paths));
    } else {
      builder.app_data_dir(dir.path());
    }
    builder.manage(std::make_shared<SettingsLock>());
    app.emplace(control.build(builder).value());
    handle.emplace(app->handle());
  }
  ~SettingsApp() { win32sim::reset_data_protection(); }
  SettingsApp(const SettingsApp&) = delete;
  SettingsApp& operator=(const SettingsApp&) = delete;

  AppSettings load() const { return load_or_create_app_settings(*handle); }
  // The emissions after the first `from`.
  std::vector<shell::testing::EmittedEvent> emitted_since(std::size_t from) const {
    auto all = control.emitted();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }

  TempDir dir;  // first: the application saves into it until it is gone
  shell::testing::Control control;
  std::optional<shell::App> app;
  std::optional<shell::AppHandle> handle;
};

}  // namespace noru::test_support
