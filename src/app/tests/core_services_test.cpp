// The desktop's core services, started by a set-up hook of their own that builds the hidden
// main window first, as the set-up hook does.

#include "app/core_services.h"

#include <atomic>
#include <string>
#include <typeindex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/audio_services.h"
#include "desktop_app.h"
#include "main_window/main_window.h"
#include "managers/transcription_jobs/background_queue.h"
#include "overlay/mic_level.h"
#include "tray/tray.h"
#include "tray/tray_actions.h"
#include "tray/tray_menu.h"
#include "tray/tray_state.h"
#include "win32/testing/registry.h"

namespace noru {
namespace {

using desktop_test::DesktopApp;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The core services after the hidden main window.
DesktopApp::Hook core_services(CoreServiceFactories factories) {
  // The factories are captured by copy because the hook runs later, at start(), when the parameter
  // no longer exists.
  return [factories](shell::AppHandle& app, DesktopApp&) -> Status {
    NORU_TRY(app.build_window(main_window_options(std::nullopt)));
    return start_core_services(app, factories, std::nullopt);
  };
}

DesktopApp::Hook program_services() {
  return [](shell::AppHandle& app, DesktopApp& f) -> Status {
    // The factories are asked for when the hook runs, not when it is made: they use the fixture's
    // folder and clock, and this function is called before the fixture exists.
    return core_services(f.factories())(app, f);
  };
}

std::uint64_t tray_requests(const shell::AppHandle& app) {
  // The temporary lock lasts until the end of the full expression, so the counter is read while
  // the state is still held.
  return lock_tray_state(app.state<TrayState>())->request_counter;
}

template <class T>
std::type_index type() {
  return std::type_index(typeid(T));
}

TEST(CoreServices, ManageTheManagersTheTrayAndTheHiddenOverlayInTheirOrder) {
  DesktopApp f(program_services());
  // The setting has to be written before start(), since the set-up hook runs there. Its effect is
  // the enabled autostart entry checked further down.
  update_settings(f.handle(), [](AppSettings& s) { s.autostart_enabled = true; });
  f.start();
  ASSERT_EQ(f.control.exit_code(), std::nullopt);
  // The fixture itself manages the first two types in its constructor, and start-up adds the
  // twelve after them. ElementsAre compares position by position, so moving or adding a managed
  // service means changing this list.
  EXPECT_THAT(
      f.control.managed_types(),
      ElementsAre(type<SettingsLock>(), type<shell::Autostart>(),
                  type<audio::AudioRecordingManager>(), type<RecordingControls>(),
                  type<FeedbackSounds>(), type<ModelManager>(), type<TranscriptionManager>(),
                  type<TranscriptionControl>(), type<EngineControls>(), type<HistoryManager>(),
                  type<TrayState>(), type<BackgroundTranscriptionQueue>(),
                  type<TranscriptionJobQueue>(), type<shell::TrayIcon>()));
  // The transcription manager is one object under its three types.
  const auto app = f.handle();
  // A base part may lie at another address than the whole object, so the manager's pointer is cast
  // to the base type before comparing. The addresses match only if both states are the same
  // object.
  EXPECT_EQ(static_cast<TranscriptionControl*>(&app.state<TranscriptionManager>()),
            &app.state<TranscriptionControl>());
  EXPECT_EQ(static_cast<EngineControls*>(&app.state<TranscriptionManager>()),
            &app.state<EngineControls>());

  const auto tray = f.control.tray_state();
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->tooltip, tray_version_text());
  // The line above would accept any text as long as both sides agree. This literal pins the
  // wording, so it has to change along with the version.
  EXPECT_EQ(tray->tooltip, "Noru v4.1.1");
  EXPECT_FALSE(tray->show_menu_on_left_click);
  EXPECT_TRUE(tray->is_visible);
  EXPECT_TRUE(tray->menu.has_value());  // the first sync, applied after the set-up
  EXPECT_TRUE(app.state<shell::Autostart>().is_enabled());

  const auto overlay = f.control.window_state(kOverlayWindowLabel);
  ASSERT_TRUE(overlay.has_value());
  EXPECT_FALSE(overlay->is_visible);
  EXPECT_THAT(f.log.lines(), Contains("DEBUG noru_app_lib::overlay Recording overlay window "
                                      "created successfully (hidden)"));
}

// One factory is broken in each case and the other three stay as the fixture gives them. Nothing
// those three make may be left managed, whichever one fails.
TEST(CoreServices, AManagerThatCannotBeMadeEndsTheStartUpBeforeAnythingIsManaged) {
  const Error boom{ErrorKind::Io, "boom"};
  const struct {
    const char* name;
    // The replacements hold boom by reference and run only during start(), while this test's
    // locals are still alive.
    std::function<void(CoreServiceFactories&)> break_one;
    const char* line;
  } cases[] = {
      {"models",
       [&](CoreServiceFactories& f) {
         f.model_manager = [&](const shell::AppHandle&) { return tl::unexpected(boom); };
       },
       "Failed to initialize model manager: boom"},
      {"transcription",
       [&](CoreServiceFactories& f) {
         f.transcription_manager = [&](const shell::AppHandle&, std::shared_ptr<ModelManager>)
             -> Result<std::shared_ptr<TranscriptionManager>> { return tl::unexpected(boom); };
       },
       "Failed to initialize transcription manager: boom"},
      {"recording",
       [&](CoreServiceFactories& f) {
         f.recording_manager = [&](const shell::AppHandle&, std::shared_ptr<TranscriptionManager>)
             -> Result<std::shared_ptr<audio::AudioRecordingManager>> {
           return tl::unexpected(boom);
         };
       },
       "Failed to initialize recording manager: boom"},
      {"history",
       [&](CoreServiceFactories& f) {
         f.history_manager = [&](const shell::AppHandle&) -> Result<HistoryManager> {
           return tl::unexpected(boom);
         };
       },
       "Failed to initialize history manager: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hook refers to the current case, which is sound because the application it belongs to is
    // destroyed at the end of the same loop pass.
    DesktopApp f([&](shell::AppHandle& app, DesktopApp& self) {
      CoreServiceFactories factories = self.factories();
      c.break_one(factories);
      return core_services(factories)(app, self);
    });
    ::testing::internal::CaptureStderr();
    f.start();
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    // The message goes to the error output as a line of its own and also to the log, where the
    // shell puts its own prefix before it. Both carry the manager's name and then the cause, as in
    // "Failed to initialize model manager: boom".
    EXPECT_THAT(stderr_text, HasSubstr(std::string(c.line) + "\n"));
    EXPECT_EQ(f.control.exit_code(), 1);
    EXPECT_THAT(f.log.lines(), Contains(std::string("ERROR noru::shell set-up failed: ") + c.line));
    // These two come from the fixture's constructor, so the list shows that the failed start-up
    // added nothing.
    EXPECT_THAT(f.control.managed_types(),
                ElementsAre(type<SettingsLock>(), type<shell::Autostart>()));
    EXPECT_EQ(f.control.tray_state(), std::nullopt);
    EXPECT_EQ(f.control.window_state(kOverlayWindowLabel), std::nullopt);
  }
}

TEST(CoreServices, AnIconThatCannotBeLoadedEndsTheStartUpWithItsOwnError) {
  // The second argument points the resource folder at an empty one, so the managers can be made
  // but the tray icon's image is not found.
  DesktopApp f(program_services(), false);
  ::testing::internal::CaptureStderr();
  f.start();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), Not(HasSubstr("Failed to initialize")));
  EXPECT_EQ(f.control.exit_code(), 1);
  // Unlike a failed manager, this failure comes after the managing has begun: the tray state is
  // already there, while the tray icon and the overlay are not.
  EXPECT_NE(f.handle().try_state<TrayState>(), nullptr);
  EXPECT_EQ(f.control.tray_state(), std::nullopt);
  EXPECT_EQ(f.control.window_state(kOverlayWindowLabel), std::nullopt);
}

TEST(CoreServices, TheLightThemeTakesTheDarkIconAndLeftClicksShowTheMainWindow) {
  DesktopApp f(program_services());
  // This must come after the fixture is constructed, because its constructor resets the registry,
  // and before start(), which picks the icon.
  win32sim::seed_registry_dword(
      HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      u"SystemUsesLightTheme", 1);
  f.start();
  const auto app = f.handle();
  EXPECT_EQ(f.control.tray_state()->icon, load_tray_icon(app, "resources/tray_idle_dark.png"));
  // Checking against the other icon as well shows that the two files differ, without which the
  // match above would prove nothing.
  EXPECT_NE(f.control.tray_state()->icon, load_tray_icon(app, "resources/tray_idle.png"));

  const auto main_visible = [&] { return f.control.window_state(kMainWindowLabel)->is_visible; };
  ASSERT_FALSE(main_visible());
  using shell::MouseButton;
  using shell::MouseButtonState;
  using shell::TrayIconEventKind;
  // Of single clicks only the release of the left button shows the window, so a press followed by
  // its release acts once. A double click counts although it arrives with the button down, and
  // merely entering the icon does nothing.
  const struct {
    shell::TrayIconEvent event;
    bool shows;
  } cases[] = {
      {{TrayIconEventKind::Click, MouseButton::Right, MouseButtonState::Up}, false},
      {{TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Down}, false},
      {{TrayIconEventKind::Enter, MouseButton::Left, MouseButtonState::Up}, false},
      {{TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Up}, true},
      {{TrayIconEventKind::DoubleClick, MouseButton::Left, MouseButtonState::Down}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.event.kind) << " " << static_cast<int>(c.event.button));
    // Each case begins from a hidden window, or one that shows it would make the next appear to do
    // so too. The main thread is run to carry out the hiding before the event is fired.
    ASSERT_TRUE(app.get_webview_window(kMainWindowLabel)->hide());
    f.control.run_main_thread();
    ASSERT_TRUE(f.control.fire_tray_icon_event(c.event));
    f.control.run_main_thread();
    EXPECT_EQ(main_visible(), c.shows);
  }
}

TEST(CoreServices, AHiddenTrayIconIsStillSyncedAndFollowsTheModelEvents) {
  DesktopApp f(program_services());
  update_settings(f.handle(), [](AppSettings& s) { s.show_tray_icon = false; });
  f.start();
  const auto app = f.handle();
  const auto tray = f.control.tray_state();
  ASSERT_TRUE(tray.has_value());
  EXPECT_FALSE(tray->is_visible);
  EXPECT_TRUE(tray->menu.has_value());

  // The count is taken after start-up, so the requests made by the first sync are not mixed with
  // those of the events.
  const std::uint64_t before = tray_requests(app);
  for (std::string_view event : kTrayRefreshEvents)
    ASSERT_TRUE(app.emitter().emit(std::string(event), "{\"any\":\"payload\"}"));
  (void)app.emitter().emit("model-download-progress", "null");  // not one of them
  // The events' handlers must have run before the counter is read again.
  f.control.run_until_idle();
  // One request for each refresh event makes three. If the download progress event were followed
  // too, the rise would be four, and a new entry in kTrayRefreshEvents changes this number.
  EXPECT_EQ(tray_requests(app), before + 3);
}

// An always-on microphone that cannot open fails nothing: the stream stays closed until a
// recording tries again.
TEST(CoreServices, AnAlwaysOnMicrophoneThatCannotOpenLetsTheStartUpComplete) {
  win32sim::reset_core_audio();  // no capture device
  DesktopApp f(program_services());
  update_settings(f.handle(), [](AppSettings& s) { s.always_on_microphone = true; });
  f.start();
  // No exit code means that the set-up did not fail. The tray and the overlay below show that it
  // also went on to its later steps.
  EXPECT_EQ(f.control.exit_code(), std::nullopt);
  EXPECT_TRUE(f.control.tray_state().has_value());
  EXPECT_TRUE(f.control.window_state(kOverlayWindowLabel).has_value());
  EXPECT_FALSE(f.handle().state<RecordingControls>().is_recording());
  // The simulated audio is shared by the whole process, so it is put back for the tests that
  // follow.
  win32sim::reset_core_audio();
}

}  // namespace
}  // namespace noru
