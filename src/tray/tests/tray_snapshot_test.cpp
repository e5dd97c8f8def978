/*
 * Checks how the state of the application is gathered into the snapshot that the tray shows. The
 * first tests call the functions that choose the icon, the notice, the order of the models and the
 * language choices with plain values. The theme tests then read a simulated registry and a main
 * window, and the last ones build whole snapshots from an application with its managers
 * registered. The registry is shared by the whole test program, so the fixtures that use it reset
 * it before and after each test.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "managers/model/model_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "notices/notice_store.h"
#include "settings/settings_store.h"
#include "settings_app.h"
#include "tray/tray.h"
#include "typed_events.h"
#include "win32/testing/registry.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

constexpr std::u16string_view kPersonalize =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
// As the rows of the theme test show, exactly 1 means light. Another number, such as 0 or 2, means
// dark.
constexpr std::u16string_view kLightTheme = u"SystemUsesLightTheme";

// An activity hides the notice: recording with a notice gives the plain recording icon, and the
// warning variant appears only when idle. The "_dark" suffix goes with a light theme, since a dark
// icon is what stands out there.
TEST(TrayIconPath, TheActivityThenTheNoticeThenTheTheme) {
  using enum TrayActivity;
  const struct {
    TrayActivity activity;
    bool has_notice;
    bool light;
    const char* icon;
  } cases[] = {
      {Idle, false, false, "resources/tray_idle.png"},
      {Idle, false, true, "resources/tray_idle_dark.png"},
      {Idle, true, false, "resources/tray_idle_warning.png"},
      {Idle, true, true, "resources/tray_idle_warning_dark.png"},
      {Recording, false, false, "resources/tray_recording.png"},
      {Recording, true, true, "resources/tray_recording_dark.png"},
      {Transcribing, true, false, "resources/tray_transcribing.png"},
      {Transcribing, false, true, "resources/tray_transcribing_dark.png"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tray_icon_path(c.activity, c.has_notice, c.light), c.icon) << c.icon;
}

// The source is the same throughout because the choice is tested by level and position alone.
Notice notice(NoticeCode code, NoticeLevel level) { return {code, level, NoticeSource::dictation}; }

TEST(TrayNotice, AnyErrorBeforeTheNewestWarning) {
  using enum NoticeCode;
  const auto warning = NoticeLevel::warning;
  const auto error = NoticeLevel::error;
  // The error wins although the warning stands before it. With two warnings, as in the next check,
  // the first in the list wins, and an empty list gives no notice.
  EXPECT_EQ(tray_notice({notice(PasteFailed, warning), notice(TranscriptionFailed, error)}),
            TranscriptionFailed);
  EXPECT_EQ(tray_notice({notice(MicrophoneSilent, warning), notice(PasteFailed, warning)}),
            MicrophoneSilent);
  EXPECT_EQ(tray_notice({}), std::nullopt);
}

// Sets just the fields that the tests share. Languages and the support flags stay at their
// defaults, so a test has to switch on what it needs.
ModelInfo model(std::string id, std::string name, bool is_downloaded = true) {
  ModelInfo info;
  info.id = std::move(id);
  info.name = std::move(name);
  info.is_downloaded = is_downloaded;
  return info;
}

// Capital letters have smaller byte values, so "Alpha" comes before "alpha". The two models named
// "alpha" tie, and "a2" stays ahead of "a" because it came first in the input; their ids play no
// part.
TEST(TrayModels, SortedStablyByNameBytes) {
  const std::vector<TrayChoice> models =
      tray_models({{"b", "beta"}, {"a2", "alpha"}, {"A", "Alpha"}, {"a", "alpha"}});
  EXPECT_THAT(models, ElementsAre(TrayChoice{"A", "Alpha"}, TrayChoice{"a2", "alpha"},
                                  TrayChoice{"a", "alpha"}, TrayChoice{"b", "beta"}));
}

// Each row sets the spoken languages, the selection, the model's languages and two detection
// flags. The spoken languages that the model supports become suggestions in their spoken order,
// and the rest follow by name. "EN-us" matches the model's "en", giving German then English. An
// empty last column means that no menu is offered.
TEST(TrayLanguageMenu, ChoicesOfTheSelectedModel) {
  const struct {
    const char* name;
    std::vector<std::string> spoken;
    std::string selected;
    std::vector<std::string> languages;
    bool model_detects;
    bool detector_present;
    std::optional<TrayLanguageMenu> menu;
  } cases[] = {
      {"auto: spoken languages first, the rest by name",
       {"de", "EN-us"},
       "auto",
       {"en", "fr", "de"},
       true,
       false,
       TrayLanguageMenu{"auto", {{"de", "German"}, {"en", "English"}}, {{"fr", "French"}}, true}},
      {"a selected language; spoken ones the model lacks are left out",
       {"ja", "fr"},
       "fr",
       {"en", "fr"},
       false,
       false,
       TrayLanguageMenu{"fr", {{"fr", "French"}}, {{"en", "English"}}, true}},
      {"the detector missing: its fallback, no auto",
       {"de", "en"},
       "auto",
       {"en", "fr", "de"},
       false,
       false,
       TrayLanguageMenu{"de", {{"de", "German"}, {"en", "English"}}, {{"fr", "French"}}, false}},
      {"the detector present",
       {"de", "en"},
       "auto",
       {"en", "fr", "de"},
       false,
       true,
       TrayLanguageMenu{"auto", {{"de", "German"}, {"en", "English"}}, {{"fr", "French"}}, true}},
      {"model codes normalised, repeats dropped, the others by name",
       {},
       "auto",
       {"sv", "de-AT", "de", "EL", "no", "fr"},
       true,
       false,
       TrayLanguageMenu{"auto",
                        {},
                        {{"fr", "French"},
                         {"de", "German"},
                         {"el", "Greek"},
                         {"nb", "Norwegian"},
                         {"sv", "Swedish"}},
                        true}},
      {"one language and no auto: nothing to choose", {}, "auto", {"en"}, false, false, {}},
      {"a selected language outside an empty list", {}, "ja", {}, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New settings and a new model for each row, so no value is carried over. Language selection
    // is switched on here for all rows; without it there would be no menu to compare.
    AppSettings settings;
    settings.spoken_languages = c.spoken;
    settings.selected_language = c.selected;
    ModelInfo info = model("m", "M");
    info.supported_languages = c.languages;
    info.supports_language_selection = true;
    info.supports_language_detection = c.model_detects;
    EXPECT_EQ(tray_language_menu(settings, info, {"de", "en", "fr"}, c.detector_present), c.menu);
  }
  AppSettings settings;
  // Language selection is left at its default here. Three languages and a working detection are
  // then not enough, and no menu is offered.
  ModelInfo fixed = model("m", "M");
  fixed.supported_languages = {"en", "fr", "de"};
  fixed.supports_language_detection = true;
  EXPECT_EQ(tray_language_menu(settings, fixed, {}, true), std::nullopt);
}

// An application with a main window, over an empty registry.
struct ThemeApp : ::testing::Test {
  // The registry is emptied before the application is built, so that values left by another test
  // cannot be seen while it starts.
  ThemeApp() {
    win32sim::reset_registry();
    app.emplace(control.build().value());
  }
  ~ThemeApp() override { win32sim::reset_registry(); }
  // The label "main" is what the theme lookup goes by, and the loop below removes the window under
  // the same label. A failed ASSERT here ends this helper only; the calling test goes on.
  void build_main_window(shell::Theme theme) {
    shell::WindowOptions options;
    options.label = "main";
    options.url = "/";
    ASSERT_TRUE(app->handle().build_window(options)->set_theme(theme));
  }

  // Declared before the application it builds, so it is destroyed after it.
  shell::testing::Control control;
  std::optional<shell::App> app;
};

// The window's theme is set against the registry's answer where the registry should decide: 0 with
// a light window is dark, and 1 with a dark window is light. The two string rows share one
// registry value and differ in the window alone, so the result there comes from the window.
TEST_F(ThemeApp, TheRegistryThenTheMainWindowThenDark) {
  using enum shell::Theme;
  const HKEY user = HKEY_CURRENT_USER;
  const struct {
    const char* name;
    std::function<void()> seed;
    std::optional<shell::Theme> window;
    bool light;
  } cases[] = {
      {"0", [&] { win32sim::seed_registry_dword(user, kPersonalize, kLightTheme, 0); }, Light,
       false},
      {"1", [&] { win32sim::seed_registry_dword(user, kPersonalize, kLightTheme, 1); }, Dark, true},
      {"2", [&] { win32sim::seed_registry_dword(user, kPersonalize, kLightTheme, 2); }, Light,
       false},
      {"1 big-endian",
       [&] { win32sim::seed_registry_dword_big_endian(user, kPersonalize, kLightTheme, 1); }, Dark,
       true},
      {"a string, a light window",
       [&] { win32sim::seed_registry_string(user, kPersonalize, kLightTheme, u"1"); }, Light, true},
      {"a string, a dark window",
       [&] { win32sim::seed_registry_string(user, kPersonalize, kLightTheme, u"1"); }, Dark, false},
      {"eight bytes",
       [&] {
         // A REG_DWORD is four bytes long. These eight bytes and the three in the next row have
         // the right type but the wrong size, and the expected result is that of the light window.
         win32sim::seed_registry_value(user, kPersonalize, kLightTheme, REG_DWORD,
                                       {1, 0, 0, 0, 0, 0, 0, 0});
       },
       Light, true},
      {"three bytes",
       [&] {
         win32sim::seed_registry_value(user, kPersonalize, kLightTheme, REG_DWORD, {1, 0, 0});
       },
       Light, true},
      {"the key cannot be opened",
       [&] {
         // The stored 0 would mean dark, so the light result shows that the window was asked once
         // the key failed to open.
         win32sim::seed_registry_dword(user, kPersonalize, kLightTheme, 0);
         win32sim::fail_registry_key_open(user, kPersonalize, 5);
       },
       Light, true},
      {"nothing", [] {}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One application serves all rows, so both sources are cleared before each: the registry,
    // which also holds the injected failure, and the main window. The last row then has neither
    // and must come out dark.
    win32sim::reset_registry();
    control.remove_window("main");
    c.seed();
    if (c.window) build_main_window(*c.window);
    EXPECT_EQ(system_uses_light_theme(app->handle()), c.light);
  }
  // A window that cannot tell its theme counts as dark.
  win32sim::reset_registry();
  // Set before the window exists, and for all calls. The window is built light, so a dark result
  // can only come from the failed query.
  control.fail_window_op("main", "theme", "no theme", shell::testing::Control::Times::Always);
  build_main_window(Light);
  EXPECT_FALSE(system_uses_light_theme(app->handle()));
}

// The snapshot of an application whose managers are all there.
struct SnapshotApp : ::testing::Test {
  SnapshotApp() {
    win32sim::reset_registry();
    ModelManagerOptions options;
    // Points the model search at a folder of this test's own, so models installed on the machine
    // cannot get into the snapshot.
    options.hub_roots = [root = app.dir / "hub"] { return std::vector<fs::path>{root}; };
    models = ModelManager::create(*app.handle, std::move(options)).value();
    app.handle->manage(models);
    // The callback does nothing, so raising a notice does not start a tray update. The tests build
    // their snapshots themselves.
    app.handle->manage(std::make_shared<NoticeStore>([](const shell::AppHandle&) {}));
    test_support::mount_test_typed_events<NoticesChanged>(*app.handle);
    // Inserted before "Base", while the snapshot must list "Base" first, so the expected order
    // shows the sorting by name. Only this model supports choosing a language, and it is the
    // selected one.
    ModelInfo multilingual = model("tray-multi", "Multi");
    multilingual.supported_languages = {"en", "fr", "de"};
    multilingual.supports_language_selection = true;
    multilingual.supports_language_detection = true;
    EXPECT_TRUE(models->insert_model(multilingual));
    EXPECT_TRUE(models->insert_model(model("tray-base", "Base")));
    update_settings(*app.handle, [](AppSettings& s) {
      s.selected_model = "tray-multi";
      s.selected_language = "auto";
      s.spoken_languages = {"de", "EN-us"};
      s.app_language = "de";
      s.update_checks_enabled = false;
    });
  }
  ~SnapshotApp() override { win32sim::reset_registry(); }

  test_support::SettingsApp app{shell::testing::Control::Mode::Manual, true};
  std::shared_ptr<ModelManager> models;
};

TEST_F(SnapshotApp, GathersTheSettingsNoticesModelsAndLanguages) {
  win32sim::seed_registry_dword(HKEY_CURRENT_USER, kPersonalize, kLightTheme, 1);
  auto& notices = app.handle->state<NoticeStore>();
  // The error is raised first and the warning after it. The snapshot must still carry the error,
  // so being newer does not help a warning.
  notices.raise(*app.handle,
                {NoticeCode::ModelLoadFailed, NoticeLevel::error, NoticeSource::model});
  notices.raise(*app.handle,
                {NoticeCode::PasteFailed, NoticeLevel::warning, NoticeSource::dictation});

  // Fields not set here, such as jobs_busy and model_loaded, are expected at their defaults. The
  // comparison covers the whole snapshot, so a new field that the gathering fills must be set here
  // as well.
  TrayMenuModel menu;
  menu.selected_model = "tray-multi";
  menu.models = {{"tray-base", "Base"}, {"tray-multi", "Multi"}};
  menu.app_language = "de";
  menu.language =
      TrayLanguageMenu{"auto", {{"de", "German"}, {"en", "English"}}, {{"fr", "French"}}, true};
  menu.notice = NoticeCode::ModelLoadFailed;
  // The extra parentheses around the expected snapshot are needed: the preprocessor would
  // otherwise split the macro's arguments at the comma inside the braces.
  EXPECT_EQ(build_tray_snapshot(*app.handle, TrayActivity::Idle),
            (TraySnapshot{menu, "resources/tray_idle_warning_dark.png"}));

  // Busy: no language choices, and the icon shows the activity, the menu still the notice.
  menu.busy = true;
  menu.language.reset();
  EXPECT_EQ(build_tray_snapshot(*app.handle, TrayActivity::Recording),
            (TraySnapshot{menu, "resources/tray_recording_dark.png"}));
}

TEST_F(SnapshotApp, ReadsTheTranscriptionManagersFlags) {
  // The app's own clock: the manager lives in the app, past this test body.
  TranscriptionManagerOptions options;
  options.clock = &app.control.clock();
  // A fixed answer, so the result does not depend on the machine that runs the test.
  options.is_emulated_on_arm64 = [] { return false; };
  auto transcription = TranscriptionManager::create(*app.handle, models, std::move(options));
  // The manager has to be registered before the snapshot is built, because the snapshot finds it
  // through the application handle.
  app.handle->manage(transcription);
  EXPECT_FALSE(build_tray_snapshot(*app.handle, TrayActivity::Idle).menu.jobs_busy);
  // Changed between two snapshots of the same application: the second one must show the new value,
  // so the flag is read anew on each build. No model was loaded, and a running file job does not
  // make it count as loaded.
  transcription->set_file_transcribing(true);
  const TraySnapshot snapshot = build_tray_snapshot(*app.handle, TrayActivity::Idle);
  EXPECT_TRUE(snapshot.menu.jobs_busy);
  EXPECT_FALSE(snapshot.menu.model_loaded);
}

}  // namespace
}  // namespace noru
