// What `run` assembles before the event loop starts: plugins, managed state, folders, the
// context thread and the set-up hook.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "actions/action_hooks.h"
#include "app/context.h"
#include "app/run.h"
#include "app/typed_surface.h"
#include "commands/audio_services.h"
#include "core/thread/test_thread_factory.h"
#include "desktop_app.h"
#include "gguf_writer/gguf_writer.h"
#include "main_window/main_window.h"
#include "managers/audio/audio_recording_manager.h"
#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "notices/notice_store.h"
#include "overlay/mic_level.h"
#include "overlay/overlay.h"
#include "settings/settings_store.h"
#include "shell/testing/control.h"
#include "tray/tray_state.h"
#include "win32/testing/registry.h"
#include "win32/testing/webview2.h"
#include "windows/microphone_privacy.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The names keep the vector's order, so an ElementsAre on the result checks the registration order
// as well as which plugins are there.
std::vector<std::string> identifiers(const std::vector<shell::Plugin>& plugins) {
  std::vector<std::string> out;
  for (const auto& plugin : plugins) out.push_back(plugin.identifier);
  return out;
}

// The two expected lists differ in a single entry: single-instance stands third, right after log,
// on the desktop and is absent when headless, which leaves 14 and 13 plugins. Adding or moving a
// plugin in startup_plugins means changing both lists.
TEST(StartupPlugins, TheHandOverIsLeftOutOnlyWhenHeadless) {
  StartupPluginInputs desktop;
  desktop.system_language_script = "window.__NORU_SYSTEM_LANGUAGES__ = {};";
  auto plugins = startup_plugins(desktop);
  EXPECT_THAT(identifiers(plugins),
              ElementsAre("dialog", "log", "single-instance", "fs", "process", "updater", "os",
                          "system-languages", "clipboard-manager", "macos-permissions", "opener",
                          "store", "global-shortcut", "autostart"));
  // Index 7 is system-languages in the order just checked. startup_plugins takes its inputs by
  // value and moves the script out of its own copy, so `desktop` still holds the text to compare
  // with.
  EXPECT_EQ(plugins[7].page_script, desktop.system_language_script);

  StartupPluginInputs headless;
  headless.headless = true;
  EXPECT_THAT(identifiers(startup_plugins(headless)),
              ElementsAre("dialog", "log", "fs", "process", "updater", "os", "system-languages",
                          "clipboard-manager", "macos-permissions", "opener", "store",
                          "global-shortcut", "autostart"));
}

TEST(StartupState, TheCommandLineComesFirstThenAnEmptyNoticeStoreThenTheActionsHooks) {
  shell::testing::Control control;
  shell::Builder builder;
  CliArgs args;
  // Set off its default, so that a freshly made CliArgs managed in place of this one would fail
  // the comparison below.
  args.start_hidden = true;
  manage_startup_state(builder, args);
  shell::App app = control.build(builder).value();
  // CliArgs is managed by value and the other three through shared pointers, yet all four are
  // listed, and looked up below, under the plain type.
  EXPECT_THAT(
      control.managed_types(),
      ElementsAre(std::type_index(typeid(CliArgs)), std::type_index(typeid(NoticeStore)),
                  std::type_index(typeid(SettingsLock)), std::type_index(typeid(ActionHooks))));
  EXPECT_EQ(app.handle().state<CliArgs>(), args);
  EXPECT_THAT(app.handle().state<NoticeStore>().active(), IsEmpty());
  const auto& hooks = app.handle().state<ActionHooks>();
  // Checks only that both functions are filled in; neither is called here.
  EXPECT_TRUE(hooks.spawn_shortcut_task && hooks.cancel_current_operation);
}

TEST(StartupPaths, PortableModeKeepsEverythingInItsDataFolder) {
  // Only HOME is set, so the normal case below gets its folders from the defaults under it. The
  // portable case must ignore it altogether.
  MapEnvironment env(std::map<std::string, std::string, std::less<>>{{"HOME", "/home/u"}});
  const fs::path exe_dir = "/opt/noru";

  auto portable = startup_paths(fs::path("/opt/noru/Data"), env, exe_dir);
  EXPECT_EQ(portable.app_data_dir.value(), "/opt/noru/Data");
  // Both data folders are the same in portable mode, because app_local_data_dir returns the
  // portable folder before it looks at the environment.
  EXPECT_EQ(portable.app_local_data_dir.value(), "/opt/noru/Data");
  EXPECT_EQ(portable.app_log_dir.value(), "/opt/noru/Data/logs");
  EXPECT_EQ(portable.resource_dir.value(), exe_dir);
  EXPECT_EQ(portable.recordings_dir, fs::path("/opt/noru/Data/recordings"));
  EXPECT_EQ(portable.webview_data_dir, fs::path("/opt/noru/Data/webview"));
  EXPECT_FALSE(portable.is_webview_data_private);  // the user's own modes

  // Outside portable mode the derived folders part ways: recordings sit under the data folder in
  // .local/share, the web view's data under the local one in .local/state.
  auto normal = startup_paths(std::nullopt, env, exe_dir);
  EXPECT_EQ(normal.app_data_dir.value(), "/home/u/.local/share/com.noru.app");
  EXPECT_EQ(normal.app_local_data_dir.value(), "/home/u/.local/state/com.noru.app");
  EXPECT_EQ(normal.app_log_dir.value(), "/home/u/.local/state/com.noru.app/logs");
  EXPECT_EQ(normal.recordings_dir, fs::path("/home/u/.local/share/com.noru.app/recordings"));
  EXPECT_EQ(normal.webview_data_dir, fs::path("/home/u/.local/state/com.noru.app/webview"));
  EXPECT_TRUE(normal.is_webview_data_private);

  // With an empty environment the base folders hold an error instead of a path. startup_paths
  // derives recordings and webview only from a folder that resolved, so both stay empty rather
  // than becoming relative paths.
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
  // The same folder that startup_paths gives as webview_data_dir for this data folder.
  EXPECT_EQ(main_window_options(fs::path("/opt/noru/Data")).data_directory,
            fs::path("/opt/noru/Data/webview"));
}

// The seven events as start-up hands them to the set-up hook.
TypedEventRegistry program_typed_events() {
  TypedEventRegistry events;
  for (const auto& entry : kTypedEvents)
    register_typed_event(events, std::string(entry.name), entry.describe);
  // The descriptions run once every event is registered. The type registry they need is local and
  // dropped on return; only the event registry goes on to the set-up hook.
  typed_export::TypeRegistry types;
  describe_typed_events(events, types);
  return events;
}

// The set-up hook's desktop branch on a control-built application, run once, with the
// engine's warm-up counted instead of run.
struct SetupRun {
  explicit SetupRun(CliArgs args, TypedEventRegistry events = program_typed_events(),
                    std::function<void(const shell::AppHandle&, const fs::path& dir)> before = {})
      : desktop([this, args, events](shell::AppHandle& app, desktop_test::DesktopApp& f) {
          // The fixture's factories supply the core services; any left empty would be filled from
          // program_core_services. Its thread factory serves the warm-up and records the request,
          // which the warm-up test reads back.
          DesktopStartup startup{f.factories(), [this](TranscriptionManager&) { ++warm_ups; },
                                 &f.threads};
          return setup_app(app, args, events, false, std::nullopt, {}, startup);
        }) {
    // Has to come before start(): setup_desktop loads the settings, looks for models and reads the
    // microphone consent during the start, so anything seeded later would have no effect on the
    // outcome.
    if (before) before(desktop.handle(), desktop.dir.path());
    desktop.start();
  }
  shell::testing::Control& control() { return desktop.control; }
  shell::AppHandle handle() const { return desktop.handle(); }
  // Reads the state without checking that it is there, so it may be used only after a start that
  // built the main window.
  bool main_visible() const { return desktop.control.window_state("main")->is_visible; }

  // Declared before `desktop`, so it is built first and destroyed last: the warm-up counts through
  // `this` from another thread, and `desktop` is what holds that callback.
  std::atomic<int> warm_ups{0};
  desktop_test::DesktopApp desktop;
};

TEST(SetupApp, TheDesktopShowsTheMainWindowWithItsAcceleratorsOff) {
  SetupRun run(CliArgs{});
  EXPECT_EQ(run.control().exit_code(), std::nullopt);
  auto state = run.control().window_state("main").value();
  EXPECT_EQ(state.options.label, "main");
  EXPECT_EQ(state.options.url, "/");
  EXPECT_EQ(state.options.title, "Noru");
  EXPECT_EQ(state.options.inner_size, (shell::LogicalSize{720, 600}));
  EXPECT_EQ(state.options.min_inner_size, (shell::LogicalSize{720, 600}));
  EXPECT_FALSE(state.options.visible);  // built hidden, then shown
  EXPECT_TRUE(state.is_visible);
  EXPECT_TRUE(state.is_focused);

  // Starts empty, so a callback that did not run fails the check below instead of passing as
  // false.
  std::optional<bool> accelerators;
  ASSERT_TRUE(
      run.handle().get_webview_window("main")->with_webview([&](ICoreWebView2Controller* c) {
        accelerators = win32sim::browser_accelerator_keys_enabled(c);
      }));
  // The callback is queued for the main thread, and this turn of the queue runs it. It also has to
  // finish within the test, since it writes to a local by reference.
  run.control().run_main_thread();
  EXPECT_EQ(accelerators, false);
}

TEST(SetupApp, TheDesktopEndsWithTheManagersTheTrayAndTheHiddenOverlayAndWarmsTheEngineUp) {
  SetupRun run(CliArgs{});
  const auto app = run.handle();
  for (std::type_index type :
       {std::type_index(typeid(audio::AudioRecordingManager)),
        std::type_index(typeid(ModelManager)), std::type_index(typeid(TranscriptionManager)),
        std::type_index(typeid(HistoryManager)), std::type_index(typeid(TrayState)),
        std::type_index(typeid(shell::TrayIcon)), std::type_index(typeid(RecordingControls)),
        std::type_index(typeid(FeedbackSounds))})
    EXPECT_THAT(run.control().managed_types(), ::testing::Contains(type)) << type.name();
  EXPECT_FALSE(app.state<RecordingControls>().is_recording());
  EXPECT_TRUE(run.control().tray_state()->is_visible);
  EXPECT_FALSE(run.control().window_state(kOverlayWindowLabel)->is_visible);
  // Enabled comes from the overlay style in the settings and not from visibility, so it is true
  // while the overlay window is still hidden.
  EXPECT_TRUE(app.state<OverlayState>().enabled.load());

  // The warm-up runs on a detached thread that the set-up hook does not wait for, so its count has
  // to be polled.
  EXPECT_TRUE(test_support::eventually([&] { return run.warm_ups.load() == 1; }));
  EXPECT_THAT(
      run.desktop.threads.requests(),
      ::testing::Contains(::testing::Field(&testing::ThreadRequest::name, "engine-warm-up")));
}

TEST(SetupApp, DebugHoldsForThisRunOnlyAndTheLevelFollowsTheSettings) {
  // The stored level Error gives 1 and live logging off gives 0. With --debug, setup_desktop
  // raises its own copy to Trace and turns debug mode on, which gives 5 and 1.
  const struct {
    bool debug;
    std::uint8_t file_level;
    std::uint8_t live_log;
  } cases[] = {{false, 1, 0}, {true, 5, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    CliArgs args;
    args.debug = c.debug;
    // An empty event registry is enough here, as the hook simply mounts what it is given.
    SetupRun run(args, {}, [](const shell::AppHandle& app, const fs::path&) {
      update_settings(app, [](AppSettings& s) {
        s.log_level = LogLevel::Error;
        s.debug_mode = false;
      });
    });
    // Both values are process-wide, but each desktop start stores them whether or not --debug is
    // given, so one case leaves nothing behind for the next.
    EXPECT_EQ(log::FILE_LOG_LEVEL.load(), c.file_level);
    EXPECT_EQ(log::LIVE_LOG_ENABLED.load(), c.live_log);
    // Read back after the start: had the set-up saved its changed copy, the --debug case would
    // find Trace and debug mode on.
    const AppSettings stored = run.desktop.settings();
    EXPECT_EQ(stored.log_level, LogLevel::Error);
    EXPECT_FALSE(stored.debug_mode);
  }
}

TEST(SetupApp, TheOverlayIsEnabledUnlessItsStyleIsNone) {
  for (const auto& [style, enabled] :
       {std::pair{OverlayStyle::None, false}, std::pair{OverlayStyle::Minimal, true},
        std::pair{OverlayStyle::Live, true}}) {
    SCOPED_TRACE(static_cast<int>(style));
    // Written before the start because `enabled` is stored once during set-up, as overlay_style !=
    // None.
    SetupRun run(CliArgs{}, {}, [style = style](const shell::AppHandle& app, const fs::path&) {
      update_settings(app, [&](AppSettings& s) { s.overlay_style = style; });
    });
    EXPECT_EQ(run.handle().state<OverlayState>().enabled.load(), enabled);
  }
}

TEST(SetupApp, StartsHiddenOnlyWithATrayIconToBringTheWindowBack) {
  // Hiding is asked for by the flag or the setting, and a tray exists when show_tray_icon is on
  // and --no-tray is absent. For "--start-hidden --no-tray" that is true and (true && !true) =
  // false, so the window shows. The last row reaches the same result through the setting and the
  // switched-off icon.
  const struct {
    const char* name;
    bool start_hidden_flag;
    bool no_tray;
    bool start_hidden_setting;
    bool show_tray_icon;
    bool shown;
    bool tray_visible;
  } cases[] = {
      {"plain", false, false, false, true, true, true},
      {"--start-hidden", true, false, false, true, false, true},
      {"the setting", false, false, true, true, false, true},
      {"--start-hidden --no-tray", true, true, false, true, true, false},
      {"the setting without the icon", false, false, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliArgs args;
    args.start_hidden = c.start_hidden_flag;
    args.no_tray = c.no_tray;
    SetupRun run(args, {}, [&](const shell::AppHandle& app, const fs::path&) {
      update_settings(app, [&](AppSettings& s) {
        s.start_hidden = c.start_hidden_setting;
        s.show_tray_icon = c.show_tray_icon;
      });
    });
    EXPECT_EQ(run.main_visible(), c.shown);
    // The tray state is there in the rows without an icon too: the tray is built and then kept
    // invisible.
    EXPECT_EQ(run.control().tray_state()->is_visible, c.tray_visible);
  }
}

TEST(SetupApp, ADeniedMicrophoneShowsTheWindowOnceAModelIsDownloaded) {
  const std::string line =
      "INFO noru_app_lib Windows microphone permissions are denied; forcing main window visible "
      "for onboarding";
  for (const bool downloaded : {false, true}) {
    SCOPED_TRACE(downloaded);
    CliArgs args;
    // With hiding asked for, only the denied microphone can make the window visible, so visibility
    // alone tells the two rounds apart.
    args.start_hidden = true;
    SetupRun run(args, {}, [&](const shell::AppHandle&, const fs::path& dir) {
      // The denial is seeded in both rounds. Without a model decide_main_window does not ask for
      // the access, so the first round stays hidden in spite of it.
      win32sim::seed_registry_string(HKEY_CURRENT_USER, kDesktopAppMicrophoneConsentKey, u"Value",
                                     u"Deny");
      if (downloaded) {
        fs::create_directories(dir / "models");
        // A failed ASSERT leaves only this lambda, not the test. The check on downloaded_models
        // after the start then stops the round.
        ASSERT_TRUE(gguf::write_gguf(dir / "models" / "tone.gguf",
                                     gguf::speech_model("Tone", "canary", {"en"})));
      }
    });
    ASSERT_EQ(run.handle().state<ModelManager>().downloaded_models().empty(), !downloaded);
    EXPECT_EQ(run.main_visible(), downloaded);
    const auto lines = run.desktop.log.lines();
    // Counted exactly, so a line logged twice fails as much as a missing one, and the round that
    // stays hidden must not log it.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), downloaded ? 1 : 0);
  }
}

// The headless branch runs the program as its own worker, so it is tested on the executable
// (tests/process_test.cpp); the common start is tested here.
TEST(SetupApp, LogsTheEngineAndLanguageSettingsAndMountsTheTypedEvents) {
  TypedEventRegistry events;
  // A made-up type marks this registry, so finding it again proves that the hook mounted the one
  // it was given.
  events.payloads.insert(typed_export::TypeIdentity{"SetupProbe", 1});
  SetupRun run(CliArgs{}, events);
  auto* registry = run.handle().try_state<Guarded<TypedEventRegistry>>();
  ASSERT_NE(registry, nullptr);
  // The payloads are copied out under the guard's lock and compared after it is released.
  EXPECT_EQ(
      registry->with([](const TypedEventRegistry& r) { return r.payloads; }, OnPoison::recover()),
      events.payloads);
  // Only the start of each line is compared, because the rest depends on the environment and
  // languages of the machine running the test.
  const auto lines = run.desktop.log.lines();
  EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith(
                         "INFO noru_app_lib Vulkan layer policy: VK_LOADER_LAYERS_DISABLE=")));
  EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith(
                         "INFO noru_app_lib::system_languages System languages: [")));
}

TEST(DecideMainWindow, ShowsUnlessHiddenWithATrayAndReadsTheMicrophoneOnlyWithAModel) {
  using enum PermissionAccess;
  using enum MainWindowChoice;
  // Only Denied forces the window, and only with a model: the first row shows it although hiding
  // is asked for and a tray exists. {true, Unknown, true, false} falls through to the second rule
  // and shows for want of a tray, while the last row stays hidden because its denial is not read.
  const struct {
    bool downloaded;
    PermissionAccess access;
    bool start_hidden;
    bool tray;
    MainWindowChoice want;
  } cases[] = {
      {true, Denied, true, true, ShowForMicrophone},
      {true, Denied, false, false, ShowForMicrophone},
      {true, Allowed, true, true, StayHidden},
      {true, Unknown, true, false, Show},
      {false, Denied, false, true, Show},
      {false, Denied, true, false, Show},
      {false, Denied, true, true, StayHidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.downloaded << " " << to_text(c.access) << " "
                                      << c.start_hidden << " " << c.tray);
    int reads = 0;
    const auto access = [&] {
      ++reads;
      return c.access;
    };
    EXPECT_EQ(decide_main_window(c.downloaded, access, c.start_hidden, c.tray), c.want);
    // Depends on the order of the && in decide_main_window: the model test comes first, so the
    // consent is read once with a model and not at all without one.
    EXPECT_EQ(reads, c.downloaded ? 1 : 0);
  }
}

TEST(ContextThread, BuildsTheContextOnAnEightMebibyteStack) {
  testing::TestThreadFactory threads;
  config::ApplicationContext context = build_context_on_thread(threads);
  EXPECT_EQ(context.config.identity.product_name, "Noru");
  // 8'388'608 is 8 * 1024 * 1024 bytes. ElementsAre also requires this to be the one thread asked
  // for.
  EXPECT_THAT(threads.requests(),
              ElementsAre(testing::ThreadRequest{"app-context", std::size_t{8'388'608}}));
}

TEST(ContextThreadDeathTest, FailuresEndTheProcess) {
  // The threadsafe style runs the test binary afresh for the child process instead of continuing
  // from a bare fork, which matters for statements that start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Requires a regular exit with 101 and the exception's text on stderr. An exception escaping the
  // thread would abort the process by a signal and fail this.
  EXPECT_EXIT(
      {
        testing::TestThreadFactory threads;
        build_context_on_thread(
            threads, []() -> config::ApplicationContext { throw std::runtime_error("boom"); });
      },
      ::testing::ExitedWithCode(101), "creating the generated application context failed: boom");
  // EXPECT_DEATH accepts any non-zero exit or signal, so the message is what counts here. The
  // pattern stops at the colon, which leaves the system's wording for EAGAIN open.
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
