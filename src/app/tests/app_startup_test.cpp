// What `run` assembles before the event loop starts: plugins, managed state, folders, the
// context thread and the set-up hook.

#include <cerrno>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/context.h"
#include "app/run.h"
#include "commands/audio_services.h"
#include "core/thread/test_thread_factory.h"
#include "main_window/main_window.h"
#include "managers/audio/audio_recording_manager.h"
#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "notices/notice_store.h"
#include "settings/settings_store.h"
#include "shell/testing/control.h"
#include "win32/testing/webview2.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> identifiers(const std::vector<shell::Plugin>& plugins) {
  std::vector<std::string> out;
  for (const auto& plugin : plugins) out.push_back(plugin.identifier);
  return out;
}

TEST(StartupPlugins, TheHandOverIsLeftOutOnlyWhenHeadless) {
  StartupPluginInputs desktop;
  desktop.system_language_script = "window.__NORU_SYSTEM_LANGUAGES__ = {};";
  auto plugins = startup_plugins(desktop);
  EXPECT_THAT(identifiers(plugins),
              ElementsAre("dialog", "log", "single-instance", "fs", "process", "updater", "os",
                          "system-languages", "clipboard-manager", "macos-permissions", "opener",
                          "store", "global-shortcut", "autostart"));
  EXPECT_EQ(plugins[7].page_script, desktop.system_language_script);

  StartupPluginInputs headless;
  headless.headless = true;
  EXPECT_THAT(identifiers(startup_plugins(headless)),
              ElementsAre("dialog", "log", "fs", "process", "updater", "os", "system-languages",
                          "clipboard-manager", "macos-permissions", "opener", "store",
                          "global-shortcut", "autostart"));
}

TEST(StartupState, TheCommandLineComesFirstThenAnEmptyNoticeStore) {
  shell::testing::Control control;
  shell::Builder builder;
  CliArgs args;
  args.start_hidden = true;
  manage_startup_state(builder, args);
  shell::App app = control.build(builder).value();
  EXPECT_THAT(control.managed_types(),
              ElementsAre(std::type_index(typeid(CliArgs)), std::type_index(typeid(NoticeStore)),
                          std::type_index(typeid(SettingsLock))));
  EXPECT_EQ(app.handle().state<CliArgs>(), args);
  EXPECT_THAT(app.handle().state<NoticeStore>().active(), IsEmpty());
}

TEST(StartupPaths, PortableModeKeepsEverythingInItsDataFolder) {
  MapEnvironment env(std::map<std::string, std::string, std::less<>>{{"HOME", "/home/u"}});
  const fs::path exe_dir = "/opt/noru";

  auto portable = startup_paths(fs::path("/opt/noru/Data"), env, exe_dir);
  EXPECT_EQ(portable.app_data_dir.value(), "/opt/noru/Data");
  EXPECT_EQ(portable.app_local_data_dir.value(), "/opt/noru/Data");
  EXPECT_EQ(portable.app_log_dir.value(), "/opt/noru/Data/logs");
  EXPECT_EQ(portable.resource_dir.value(), exe_dir);
  EXPECT_EQ(portable.recordings_dir, fs::path("/opt/noru/Data/recordings"));
  EXPECT_EQ(portable.webview_data_dir, fs::path("/opt/noru/Data/webview"));
  EXPECT_FALSE(portable.is_webview_data_private);  // the user's own modes

  auto normal = startup_paths(std::nullopt, env, exe_dir);
  EXPECT_EQ(normal.app_data_dir.value(), "/home/u/.local/share/com.noru.app");
  EXPECT_EQ(normal.app_local_data_dir.value(), "/home/u/.local/state/com.noru.app");
  EXPECT_EQ(normal.app_log_dir.value(), "/home/u/.local/state/com.noru.app/logs");
  EXPECT_EQ(normal.recordings_dir, fs::path("/home/u/.local/share/com.noru.app/recordings"));
  EXPECT_EQ(normal.webview_data_dir, fs::path("/home/u/.local/state/com.noru.app/webview"));
  EXPECT_TRUE(normal.is_webview_data_private);

  MapEnvironment nowhere;
  auto unknown = startup_paths(std::nullopt, nowhere, std::nullopt);
  EXPECT_EQ(unknown.app_data_dir.error().message, "unknown path");
  EXPECT_FALSE(unknown.resource_dir.has_value());
  EXPECT_EQ(unknown.recordings_dir, std::nullopt);
  EXPECT_EQ(unknown.webview_data_dir, std::nullopt);
}

TEST(MainWindowOptions, AreThoseOfTheSettingsWindow) {
  auto options = main_window_options(std::nullopt);
  EXPECT_EQ(options.label, "main");
  EXPECT_EQ(options.url, "/");
  EXPECT_EQ(options.title, "Noru");
  EXPECT_EQ(options.inner_size, (shell::LogicalSize{720, 600}));
  EXPECT_EQ(options.min_inner_size, (shell::LogicalSize{720, 600}));
  EXPECT_TRUE(options.resizable && options.maximizable && options.minimizable && options.closable &&
              options.decorations);
  EXPECT_FALSE(options.visible);
  EXPECT_EQ(options.data_directory, fs::path());
  EXPECT_EQ(main_window_options(fs::path("/opt/noru/Data")).data_directory,
            fs::path("/opt/noru/Data/webview"));
}

// The set-up hook on a control-built application, run once, with the settings that the
// start-up manages before it (the recording manager reads them).
struct SetupRun {
  SetupRun(CliArgs args, bool headless, TypedEventRegistry events = {}) {
    shell::Builder builder;
    builder.manage(std::make_shared<SettingsLock>());
    builder.app_data_dir(dir.path());
    builder.setup([args, headless, events](shell::AppHandle& app) {
      return setup_app(app, args, events, headless, std::nullopt);
    });
    app.emplace(control.build(builder).value());
    control.run_main_thread();
  }
  test_support::TempDir dir;
  shell::testing::Control control;
  std::optional<shell::App> app;
};

TEST(SetupApp, TheDesktopShowsTheMainWindowWithItsAcceleratorsOff) {
  SetupRun run(CliArgs{}, false);
  EXPECT_EQ(run.control.exit_code(), std::nullopt);
  auto state = run.control.window_state("main").value();
  EXPECT_EQ(state.options.title, "Noru");
  EXPECT_FALSE(state.options.visible);  // built hidden, then shown
  EXPECT_TRUE(state.is_visible);
  EXPECT_TRUE(state.is_focused);

  std::optional<bool> accelerators;
  ASSERT_TRUE(
      run.app->handle().get_webview_window("main")->with_webview([&](ICoreWebView2Controller* c) {
        accelerators = win32sim::browser_accelerator_keys_enabled(c);
      }));
  run.control.run_main_thread();
  EXPECT_EQ(accelerators, false);
}

TEST(SetupApp, TheDesktopManagesTheRecorderAndWhatItsCommandsLookUp) {
  SetupRun run(CliArgs{}, false);
  const auto app = run.app->handle();
  ASSERT_NE(app.try_state<audio::AudioRecordingManager>(), nullptr);
  ASSERT_NE(app.try_state<RecordingControls>(), nullptr);
  EXPECT_NE(app.try_state<FeedbackSounds>(), nullptr);
  EXPECT_FALSE(app.state<RecordingControls>().is_recording());
}

TEST(SetupApp, StartHiddenKeepsTheMainWindowHidden) {
  CliArgs args;
  args.start_hidden = true;
  SetupRun run(args, false);
  EXPECT_FALSE(run.control.window_state("main").value().is_visible);
}

// The headless branch runs the program as its own worker, so it is tested on the executable
// (tests/process_test.cpp); the common start is tested here.
TEST(SetupApp, LogsTheEngineAndLanguageSettingsAndMountsTheTypedEvents) {
  test_support::LogCapture log;
  TypedEventRegistry events;
  register_typed_event(events, "notices-changed", "NoticesChanged");
  SetupRun run(CliArgs{}, false, events);
  auto* registry = run.app->handle().try_state<Guarded<TypedEventRegistry>>();
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(
      registry->with([](const TypedEventRegistry& r) { return r.events; }, OnPoison::recover()),
      events.events);
  EXPECT_THAT(log.lines(),
              ::testing::Contains(::testing::StartsWith(
                  "INFO noru_app_lib Vulkan layer policy: VK_LOADER_LAYERS_DISABLE=")));
  EXPECT_THAT(log.lines(), ::testing::Contains(::testing::StartsWith(
                               "INFO noru_app_lib::system_languages System languages: [")));
}

TEST(ContextThread, BuildsTheContextOnAnEightMebibyteStack) {
  testing::TestThreadFactory threads;
  config::ApplicationContext context = build_context_on_thread(threads);
  EXPECT_EQ(context.config.identity.product_name, "Noru");
  EXPECT_THAT(threads.requests(),
              ElementsAre(testing::ThreadRequest{"app-context", std::size_t{8'388'608}}));
}

TEST(ContextThreadDeathTest, FailuresEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::TestThreadFactory threads;
        build_context_on_thread(
            threads, []() -> config::ApplicationContext { throw std::runtime_error("boom"); });
      },
      ::testing::ExitedWithCode(101), "creating the generated application context failed: boom");
  EXPECT_DEATH(
      {
        testing::TestThreadFactory threads;
        threads.fail_next(EAGAIN);
        build_context_on_thread(threads);
      },
      "unable to create thread with 8MiB stack: ");
}

}  // namespace
}  // namespace noru
