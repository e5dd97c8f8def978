#pragma once
// A desktop start on a control-built application in manual mode: its data in a temporary
// folder, the shipped icons as its resources, one full-HD monitor, an empty registry, an
// autostart entry inside that folder, and managers that look for models and wait on the clock
// inside it. The set-up hook runs at start(), so a test can change the settings before.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/core_services.h"
#include "core/log/log.h"
#include "core/thread/test_thread_factory.h"
#include "noru_test/counting_threads.h"
#include "noru_test/eventually.h"
#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "settings/settings_store.h"
#include "shell/plugins/autostart.h"
#include "shell/testing/control.h"
#include "win32/testing/core_audio.h"
#include "win32/testing/dpapi.h"
#include "win32/testing/registry.h"

namespace noru::desktop_test {

inline const shell::Monitor kMonitor{
    "\\\\.\\DISPLAY1", {0, 0}, {1920, 1080}, 1.0, {{0, 0}, {1920, 1080}}};

struct DesktopApp {
  using Hook = std::function<Status(shell::AppHandle&, DesktopApp&)>;

  // Without `with_icons` the resource folder is an empty one.
  explicit DesktopApp(Hook hook, bool with_icons = true) {
    win32sim::reset_registry();
    win32sim::switch_user(dir / "user");
    std::filesystem::create_directories(dir / "hub");
    shell::Builder builder;
    shell::ShellPaths paths;
    paths.app_data_dir = dir.path();
    paths.recordings_dir = dir / "recordings";
    paths.resource_dir = with_icons ? std::filesystem::path(NORU_BUNDLE_DIR) : dir / "nothing";
    builder.paths(std::move(paths));
    builder.manage(std::make_shared<SettingsLock>());
    builder.manage(std::make_shared<shell::Autostart>(
        shell::AutostartConfig{dir / "config", "/opt/noru/noru", "Noru"}));
    builder.setup(
        [this, hook = std::move(hook)](shell::AppHandle& app) { return hook(app, *this); });
    app.emplace(control.build(builder).value());
    control.set_monitors({kMonitor}, kMonitor);
  }
  ~DesktopApp() {
    // The warm-up thread holds the transcription manager until it ends.
    EXPECT_TRUE(test_support::eventually([&] { return counting.running() == 0; }));
    app.reset();
    log::FILE_LOG_LEVEL.store(4);
    log::LIVE_LOG_ENABLED.store(0);
    win32sim::reset_registry();
    win32sim::reset_data_protection();
  }
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  // Runs the set-up hook, then whatever it queued on the main thread.
  void start() { control.run_main_thread(); }
  shell::AppHandle handle() const { return app->handle(); }
  AppSettings settings() const { return load_or_create_app_settings(handle()); }

  // The program's factories, but the models are looked for in this folder only and the
  // transcription manager's idle watcher waits on the control's clock.
  CoreServiceFactories factories() {
    CoreServiceFactories f = program_core_services({});
    f.model_manager = [hub = dir / "hub"](const shell::AppHandle& app) {
      ModelManagerOptions options;
      options.hub_roots = [hub] { return std::vector<std::filesystem::path>{hub}; };
      return ModelManager::create(app, std::move(options));
    };
    f.transcription_manager =
        [clock = &control.clock()](
            const shell::AppHandle& app,
            std::shared_ptr<ModelManager> models) -> Result<std::shared_ptr<TranscriptionManager>> {
      TranscriptionManagerOptions options;
      options.clock = clock;
      options.is_emulated_on_arm64 = [] { return false; };
      return TranscriptionManager::create(app, std::move(models), std::move(options));
    };
    return f;
  }

  test_support::TempDir dir;  // before the application, which saves into it until it goes
  test_support::LogCapture log;
  test_support::CountingThreads counting;
  noru::testing::TestThreadFactory threads{counting};
  shell::testing::Control control;
  std::optional<shell::App> app;
};

}  // namespace noru::desktop_test
