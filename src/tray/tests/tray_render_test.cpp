/*
 * Checks how the tray menu is built from a model and how a stored snapshot is applied to the tray
 * icon, both against a simulated shell that can be told to refuse an operation. The first half
 * builds menus, reads the resulting tree back and flattens it to strings, so a whole menu is
 * compared as text. The second half puts a snapshot into the shared tray state under its lock,
 * runs the apply step, then compares three things: what the shell shows, what the state records as
 * applied, and what was logged. A snapshot has to be stored before an apply has anything to do.
 */
#include "tray/tray_render.h"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "noru_test/log_capture.h"
#include "settings_app.h"
#include "shell/testing/control.h"
#include "tray/tray_menu.h"
#include "tray/tray_state.h"

namespace noru {
namespace {

using shell::testing::DesktopOp;
using shell::testing::MenuEntrySnapshot;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kIdle = "resources/tray_idle.png";
constexpr const char* kRecording = "resources/tray_recording.png";

// One line per entry: "---" for a separator, else "id 'text'" with " off" when disabled,
// " [x]" / " [ ]" for a check item, the accelerator, and a submenu's entries in braces.
std::string describe(const MenuEntrySnapshot& e) {
  // Returns before the id and text are read, so a separator is the same three dashes wherever it
  // stands.
  if (e.kind == shell::MenuItemKind::Separator) return "---";
  std::string out = fmt::format("{} '{}'", e.id, e.text);
  // The order of the suffixes is part of the expected strings: check mark, then off, then
  // accelerator. A disabled, unchecked item reads "language_select:auto 'Auto' [ ] off".
  if (e.kind == shell::MenuItemKind::CheckItem) out += e.checked ? " [x]" : " [ ]";
  if (!e.enabled) out += " off";
  if (e.accelerator) out += " " + *e.accelerator;
  // Children go through this same function, so nested submenus nest their braces. A submenu
  // without entries still prints " {}", which is how the empty model list shows up below. In the
  // format string the doubled braces are literal ones around a single placeholder.
  if (e.kind == shell::MenuItemKind::Submenu) {
    std::vector<std::string> children;
    for (const auto& child : e.children) children.push_back(describe(child));
    out += fmt::format(" {{{}}}", fmt::join(children, ", "));
  }
  return out;
}
// One string per top-level entry: a submenu with all its children stays one element, so the sizes
// and indexes checked below count top-level entries and separators, not nested ones.
std::vector<std::string> describe(const std::vector<MenuEntrySnapshot>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(describe(e));
  return out;
}

// Used to make each of these operations fail at once, which turns any shell call into a visible
// error. An operation added to the shell must be added here too, or the test for an unchanged
// snapshot would not notice it.
const DesktopOp kEveryOp[] = {
    DesktopOp::MenuItem,    DesktopOp::CheckMenuItem, DesktopOp::Submenu,
    DesktopOp::Separator,   DesktopOp::Menu,          DesktopOp::SubmenuAppend,
    DesktopOp::MenuInsert,  DesktopOp::MenuRemove,    DesktopOp::SetTrayIcon,
    DesktopOp::SetTrayMenu, DesktopOp::SetTrayTooltip};

// An application in manual mode; the tests build the tray icon and store snapshots themselves.
struct TrayMenuTest : ::testing::Test {
  // Uses EXPECT because a fatal assertion cannot leave a function that returns a value. On failure
  // the error text is logged and an empty list is returned, so the caller's comparison fails as
  // well instead of reading a missing menu. The error is read only when the check fails, since
  // gtest evaluates the streamed part only then.
  std::vector<std::string> menu(const TrayMenuModel& model, bool updater_disabled = false) {
    auto built = build_tray_menu(*app.handle, model, updater_disabled);
    EXPECT_TRUE(built) << built.error().message;
    return built ? describe(shell::testing::menu_tree(*built)) : std::vector<std::string>{};
  }
  // The locale picks the label texts only. The language names come with the record or, for a
  // current language in neither list, from the code under test.
  std::string language_menu(const TrayLanguageMenu& record, std::string_view locale = "en") {
    auto built = build_language_submenu(*app.handle, tray_strings_for_locale(locale), record);
    EXPECT_TRUE(built) << built.error().message;
    return built ? describe(shell::testing::menu_tree(*built)) : std::string();
  }

  test_support::SettingsApp app;
  // Built from the function under test so that the menu expectations survive a version change. The
  // test right below pins the text itself.
  const std::string version = "version '" + tray_version_text() + "' off";
};

TEST_F(TrayMenuTest, VersionTextIsTheProductAndItsVersion) {
  EXPECT_THAT(tray_version_text(), StartsWith("Noru v"));
  EXPECT_EQ(tray_version_text(), fmt::format("Noru v{}", config::kProjectVersion));
}

TEST_F(TrayMenuTest, LaysOutTheIdleAndBusyMenus) {
  // The base that the other models copy and change by a field or two, so each difference in the
  // expected menu can be traced to those fields.
  TrayMenuModel idle;
  idle.app_language = "en";
  idle.selected_model = "b";
  idle.models = {{"a", "Alpha"}, {"b", "Beta"}};
  idle.model_loaded = true;
  idle.update_checks_enabled = true;

  // The selected model "b" stays set while the list is emptied, so the submenu falls back to the
  // plain 'Model' title and is disabled. model_loaded is still true here, which shows that the
  // running job alone is enough to disable unloading.
  TrayMenuModel no_models = idle;
  no_models.models.clear();
  no_models.jobs_busy = true;
  no_models.notice = NoticeCode::PasteFailed;

  // The selected id matches no entry, so the title falls back to 'Model' and neither choice is
  // checked, yet the submenu stays enabled because there are models to pick from.
  TrayMenuModel unselected = idle;
  unselected.selected_model = "gone";
  unselected.model_loaded = false;
  unselected.update_checks_enabled = false;

  // While busy, the model submenu and the unload item give way to a cancel item. The notice still
  // comes first, directly after the version.
  TrayMenuModel busy = idle;
  busy.busy = true;
  busy.notice = NoticeCode::NoMicrophone;

  TrayMenuModel busy_plain = idle;
  busy_plain.busy = true;

  TrayMenuModel german = idle;
  german.app_language = "de";

  // The closing entries of the English menus, starting with their separator. With the updater
  // disabled tail[2] is left out altogether, while switching update checks off keeps the item but
  // disables it.
  const std::string tail[] = {"---", "settings 'Settings...' Ctrl+,",
                              "check_updates 'Check for Updates...'", "---", "quit 'Quit' Ctrl+Q"};
  // The German row spells out its tail from the locale's strings because the labels differ; ids,
  // accelerators and model names do not change with the locale.
  const struct {
    const char* name;
    TrayMenuModel model;
    bool updater_disabled;
    std::vector<std::string> want;
  } cases[] = {
      {"idle, second model selected",
       idle,
       false,
       {version, "---", "copy_last_transcript 'Copy Last Transcript'", "---",
        "model_submenu 'Beta' {model_select:a 'Alpha' [ ], model_select:b 'Beta' [x]}",
        "unload_model 'Unload Model'", tail[0], tail[1], tail[2], tail[3], tail[4]}},
      {"no models, a job running, a notice",
       no_models,
       false,
       {version, "---", "notice 'Failed to Paste Text'", "---",
        "copy_last_transcript 'Copy Last Transcript'", "---", "model_submenu 'Model' off {}",
        "unload_model 'Unload Model' off", tail[0], tail[1], tail[2], tail[3], tail[4]}},
      {"selected model not downloaded, update checks off",
       unselected,
       false,
       {version, "---", "copy_last_transcript 'Copy Last Transcript'", "---",
        "model_submenu 'Model' {model_select:a 'Alpha' [ ], model_select:b 'Beta' [ ]}",
        "unload_model 'Unload Model' off", tail[0], tail[1],
        "check_updates 'Check for Updates...' off", tail[3], tail[4]}},
      {"updater disabled",
       idle,
       true,
       {version, "---", "copy_last_transcript 'Copy Last Transcript'", "---",
        "model_submenu 'Beta' {model_select:a 'Alpha' [ ], model_select:b 'Beta' [x]}",
        "unload_model 'Unload Model'", tail[0], tail[1], tail[3], tail[4]}},
      {"busy with a notice",
       busy,
       false,
       {version, "---", "notice 'No Microphone Found'", "---", "cancel 'Cancel'", "---",
        "copy_last_transcript 'Copy Last Transcript'", tail[0], tail[1], tail[2], tail[3],
        tail[4]}},
      {"busy, updater disabled",
       busy_plain,
       true,
       {version, "---", "cancel 'Cancel'", "---", "copy_last_transcript 'Copy Last Transcript'",
        tail[0], tail[1], tail[3], tail[4]}},
      {"German",
       german,
       false,
       {version, "---",
        "copy_last_transcript '" + tray_strings_for_locale("de").copy_last_transcript + "'", "---",
        "model_submenu 'Beta' {model_select:a 'Alpha' [ ], model_select:b 'Beta' [x]}",
        "unload_model '" + tray_strings_for_locale("de").unload_model + "'", "---",
        "settings '" + tray_strings_for_locale("de").settings + "' Ctrl+,",
        "check_updates '" + tray_strings_for_locale("de").check_updates + "'", "---",
        "quit '" + tray_strings_for_locale("de").quit + "' Ctrl+Q"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(menu(c.model, c.updater_disabled), ElementsAreArray(c.want));
  }
  // Counted with separators: version, copy, model, unload, settings, updates and quit are seven
  // items in four groups after the version line, with four separators. The busy menu swaps model
  // and unload for cancel, giving six items and four separators.
  EXPECT_EQ(menu(idle).size(), 11u);
  EXPECT_EQ(menu(busy_plain).size(), 10u);
}

// Eleven entries of the plain menu, plus a notice with its separator, plus the language submenu
// make 14. The notice pair shifts the model submenu from index 4 to 6, and the language submenu
// takes index 7.
TEST_F(TrayMenuTest, InsertsTheLanguageSubmenuAfterTheModels) {
  TrayMenuModel model;
  model.app_language = "en";
  model.jobs_busy = true;
  model.notice = NoticeCode::ModelLoadFailed;
  // The made-up name shows that the entry uses the text from the record and does not look the name
  // up again from the code "de".
  model.language = TrayLanguageMenu{"auto", {{"de", "Deutsch-ish"}}, {}, true};
  const auto entries = menu(model);
  ASSERT_EQ(entries.size(), 14u);
  EXPECT_EQ(entries[6], "model_submenu 'Model' off {}");
  // Still offered while a job runs: only the model choices wait for it.
  EXPECT_EQ(entries[7],
            "language_submenu 'Language (Auto)' {language_select:auto 'Auto' [x], ---, "
            "language_select:de 'Deutsch-ish' [ ]}");
  EXPECT_EQ(entries[8], "unload_model 'Unload Model' off");
}

TEST_F(TrayMenuTest, EveryNoticeCodeHasItsTitle) {
  // The table below holds references into this object, so it has to outlive the table. Calling
  // tray_strings_for_locale inside the rows would leave them pointing at destroyed temporaries.
  const TrayStrings en = tray_strings_for_locale("en");
  const struct {
    NoticeCode code;
    const std::string& title;
  } cases[] = {
      {NoticeCode::TranscriptionFailed, en.transcription_failed_title},
      {NoticeCode::PasteFailed, en.paste_failed_title},
      {NoticeCode::PasteBlockedElevated, en.paste_blocked_elevated_title},
      {NoticeCode::NoMicrophone, en.no_input_device_title},
      {NoticeCode::MicrophoneSilent, en.microphone_silent_title},
      {NoticeCode::MicPermissionDenied, en.mic_permission_denied_title},
      {NoticeCode::RecordingFailed, en.recording_failed_title},
      {NoticeCode::ModelLoadFailed, en.model_load_failed_title},
      {NoticeCode::NoModelSelected, en.no_model_selected_title},
      {NoticeCode::PostProcessFailed, en.post_process_failed_title},
      {NoticeCode::FileTranscriptionFailed, en.file_transcription_failed_title},
      {NoticeCode::FilePostProcessFailed, en.file_post_process_failed_title},
  };
  // The rows are written by hand, so a new notice code needs a row here to be covered. The code's
  // name is streamed to show which row failed.
  for (const auto& c : cases) EXPECT_EQ(notice_title(en, c.code), c.title) << name_of(c.code);
}

// The model has a model choice, a notice and both language lists, and the updater is disabled, so
// that the build reaches all the listed operations. One that it did not reach would let the build
// succeed and stop the test at the ASSERT.
TEST_F(TrayMenuTest, AnyShellFailureEndsTheBuildWithItsError) {
  TrayMenuModel model;
  model.models = {{"a", "Alpha"}};
  model.notice = NoticeCode::PasteFailed;
  model.language = TrayLanguageMenu{"fr", {{"fr", "French"}}, {{"es", "Spanish"}}, true};
  for (DesktopOp op :
       {DesktopOp::MenuItem, DesktopOp::CheckMenuItem, DesktopOp::Submenu, DesktopOp::Separator,
        DesktopOp::Menu, DesktopOp::SubmenuAppend, DesktopOp::MenuInsert, DesktopOp::MenuRemove}) {
    SCOPED_TRACE(static_cast<int>(op));
    // A failure set this way is used up by the first matching call, so the next round of the loop
    // meets only its own operation.
    app.control.fail_desktop_op(op, "refused");
    auto built = build_tray_menu(*app.handle, model, /*updater_disabled=*/true);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, "refused");
  }
  // With the injected failures spent, the same model builds, so the errors above came from the
  // shell and not from the model.
  EXPECT_TRUE(build_tray_menu(*app.handle, model, true));
}

// Each row gives a record and the whole submenu it must produce. The title carries the name of the
// current choice, the automatic entry comes first, then the suggested languages, then a nested
// submenu for the others. A separator goes with a group that has entries: with no suggestions or
// no others there is one separator instead of two.
TEST_F(TrayMenuTest, LanguageSubmenuShapes) {
  const struct {
    const char* name;
    TrayLanguageMenu record;
    const char* locale;
    std::string want;
  } cases[] = {
      {"auto with others only",
       {"auto", {}, {{"en", "English"}, {"de", "German"}}, true},
       "en",
       "language_submenu 'Language (Auto)' {language_select:auto 'Auto' [x], ---, "
       "language_others 'Other Languages' {language_select:en 'English' [ ], "
       "language_select:de 'German' [ ]}}"},
      {"a suggested language is current",
       {"fr", {{"de", "German"}, {"en", "English"}, {"fr", "French"}}, {{"es", "Spanish"}}, true},
       "en",
       "language_submenu 'Language (French)' {language_select:auto 'Auto' [ ], ---, "
       "language_select:de 'German' [ ], language_select:en 'English' [ ], "
       "language_select:fr 'French' [x], ---, "
       "language_others 'Other Languages' {language_select:es 'Spanish' [ ]}}"},
      {"detection unavailable",
       {"de", {{"de", "German"}}, {{"en", "English"}}, false},
       "en",
       "language_submenu 'Language (German)' {language_select:auto 'Auto' [ ] off, ---, "
       "language_select:de 'German' [x], ---, "
       "language_others 'Other Languages' {language_select:en 'English' [ ]}}"},
      {"current in neither list",
       {"ja", {{"de", "German"}}, {{"en", "English"}}, true},
       "en",
       "language_submenu 'Language (Japanese)' {language_select:auto 'Auto' [ ], ---, "
       "language_select:de 'German' [ ], ---, "
       "language_others 'Other Languages' {language_select:en 'English' [ ]}}"},
      {"German texts, English names",
       {"de", {{"de", "German"}}, {{"en", "English"}}, true},
       "de",
       "language_submenu 'Sprache (German)' {language_select:auto 'Auto' [ ], ---, "
       "language_select:de 'German' [x], ---, "
       "language_others 'Weitere Sprachen' {language_select:en 'English' [ ]}}"},
      {"no others",
       {"en", {{"en", "English"}, {"de", "German"}}, {}, true},
       "en",
       "language_submenu 'Language (English)' {language_select:auto 'Auto' [ ], ---, "
       "language_select:en 'English' [x], language_select:de 'German' [ ]}"},
  };
  // Note the row whose current language, "ja", is in neither list: the title still reads 'Language
  // (Japanese)', but no entry is checked. In the German row the labels change while 'Auto' and the
  // language names stay as they are.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(language_menu(c.record, c.locale), c.want);
  }
}

TEST_F(TrayMenuTest, LanguageItemIsCheckedOnlyForTheSameBytes) {
  // The current language is "de" and the item's code is "DE". They differ in case, so the item is
  // unchecked, and its id keeps the code exactly as given.
  auto item = language_select_item(*app.handle, "de", "DE", "German", true);
  ASSERT_TRUE(item);
  EXPECT_EQ(describe(shell::testing::menu_tree(*item)), "language_select:DE 'German' [ ]");
  // The refusal reaches the caller as an error result; no half-made item is returned.
  app.control.fail_desktop_op(DesktopOp::CheckMenuItem, "refused");
  EXPECT_FALSE(language_select_item(*app.handle, "de", "de", "German", true));
}

// The apply step, over a built tray icon and snapshots the test stores as the sync would.
struct TrayApp {
  // The shared pointer is handed to the application, and the raw pointer kept here is valid for as
  // long as the application holds the state. The tray is built last, with EXPECT because a fatal
  // assertion cannot be used in a constructor.
  TrayApp() {
    auto made = std::make_shared<TrayState>();
    app.handle->manage(made);
    state = made.get();
    EXPECT_TRUE(app.handle->build_tray(shell::TrayIconOptions{}));
  }

  // Static, like image_for, so that tests can use it without an instance. The menu has no models,
  // notice or language list, so an idle one comes to the plain eleven entries.
  static TraySnapshot snapshot(std::string icon = kIdle, bool busy = false) {
    TraySnapshot s;
    s.icon = std::move(icon);
    s.menu.app_language = "en";
    s.menu.busy = busy;
    return s;
  }
  // A single pixel whose four bytes all hold the length of the path, so no image file is needed.
  // The idle path has 23 characters and the transcribing one 31, which tells them apart. Paths of
  // equal length give equal images: recording and dark idle both have 28.
  static shell::TrayImage image_for(const std::string& path) {
    return {std::vector<std::uint8_t>(4, static_cast<std::uint8_t>(path.size())), 1, 1};
  }
  // Stores `s` as the newest request's, with its icon decoded unless `cached` is false.
  void store(const TraySnapshot& s, bool cached = true) {
    // The lock is held to the end of the function, so snapshot, flag and icon change together. The
    // flag is set because apply is expected to clear it.
    auto guard = lock_tray_state(*state);
    guard->pending = s;
    guard->apply_scheduled = true;
    if (cached) guard->icon_cache[s.icon] = image_for(s.icon);
  }
  // Returns a copy, and the lock is released when the statement ends, so a test can look at the
  // result and then call apply or store, which need the lock themselves.
  TrayStateData data() { return *lock_tray_state(*state); }
  shell::testing::TrayIconSnapshot shown() { return app.control.tray_state().value(); }
  // Take the line count first and pass it here after the action to get just the lines logged in
  // between. The position must not exceed the current count.
  std::vector<std::string> lines_from(std::size_t from) {
    auto all = log.lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
  }
  void apply() { apply_tray_snapshot(*app.handle); }

  // Declared before the application, so capturing starts before it is built and ends after it is
  // destroyed.
  test_support::LogCapture log;
  test_support::SettingsApp app;
  TrayState* state = nullptr;
  const std::string version = "version '" + tray_version_text() + "' off";
};

// TrayApp is kept apart from the gtest fixture so that the table test further down can create a
// new one for each row.
struct TrayApplyTest : ::testing::Test, TrayApp {};

TEST_F(TrayApplyTest, FirstApplySetsIconMenuAndTooltip) {
  store(snapshot());
  apply();

  const auto tray = shown();
  EXPECT_EQ(tray.icon, image_for(kIdle));
  EXPECT_EQ(tray.tooltip, tray_version_text());
  ASSERT_TRUE(tray.menu);
  EXPECT_EQ(tray.menu->size(), 11u);
  EXPECT_EQ(describe(tray.menu->front()), version);
  const TrayStateData now = data();
  EXPECT_FALSE(now.apply_scheduled);
  EXPECT_EQ(now.applied_icon, kIdle);
  // The menu model is recorded by value, and a later apply decides by it whether the menu must be
  // rebuilt. The icon is recorded by its path.
  EXPECT_EQ(now.applied_menu, snapshot().menu);
  EXPECT_EQ(now.pending, snapshot());  // left in place
  // Matched by prefix because the time taken follows "took=" and differs from run to run.
  EXPECT_THAT(log.lines(),
              Contains(StartsWith("DEBUG noru_app_lib::tray tray apply: icon=resources/"
                                  "tray_idle.png menu=rebuilt busy=false took=")));
}

TEST_F(TrayApplyTest, TheSameSnapshotAgainMakesNoShellCall) {
  store(snapshot());
  apply();
  store(snapshot());
  // Set after the first apply, and for all calls instead of one. Any shell call in the second
  // apply would fail and be logged, so the single trace line shows that none was made.
  for (DesktopOp op : kEveryOp)
    app.control.fail_desktop_op(op, "called", shell::testing::Control::Times::Always);
  const std::size_t before = log.lines().size();

  apply();
  EXPECT_THAT(lines_from(before),
              ElementsAre("TRACE noru_app_lib::tray tray apply: nothing changed"));
  EXPECT_FALSE(data().apply_scheduled);
}

TEST_F(TrayApplyTest, AnIconChangeAloneKeepsTheMenu) {
  store(snapshot());
  apply();
  // Building any menu entry would fail now.
  app.control.fail_desktop_op(DesktopOp::MenuItem, "called",
                              shell::testing::Control::Times::Always);
  TraySnapshot dark = snapshot("resources/tray_idle_dark.png");
  store(dark);
  const std::size_t before = log.lines().size();

  apply();
  EXPECT_EQ(shown().icon, image_for(dark.icon));
  EXPECT_EQ(data().applied_icon, dark.icon);
  // Exactly one new line, so no error came from the failing menu item operation, and the line
  // itself reports the menu as unchanged.
  ASSERT_EQ(lines_from(before).size(), 1u);
  EXPECT_THAT(lines_from(before)[0],
              StartsWith("DEBUG noru_app_lib::tray tray apply: icon=resources/tray_idle_dark.png "
                         "menu=unchanged busy=false took="));
}

TEST_F(TrayApplyTest, ADictationSwitchesToTheBusyMenuAndRecordingIcon) {
  store(snapshot());
  apply();
  store(snapshot(kRecording, /*busy=*/true));
  apply();
  const auto tray = shown();
  EXPECT_EQ(tray.icon, image_for(kRecording));
  ASSERT_TRUE(tray.menu);
  // Without a notice the cancel item directly follows the version and its separator, hence index
  // 2.
  EXPECT_EQ(describe((*tray.menu)[2]), "cancel 'Cancel'");
  EXPECT_THAT(log.lines(), Contains(StartsWith("DEBUG noru_app_lib::tray tray apply: "
                                               "icon=resources/tray_recording.png menu=rebuilt "
                                               "busy=true took=")));
}

// The icon and the menu are independent steps: an icon that is missing or refused does not keep
// the menu and tooltip from being set. The tooltip follows the menu, so a menu that cannot be
// built or set leaves the tooltip empty, while a refused tooltip leaves the menu in place.
TEST(TrayApply, AFailedStepIsLoggedAndLeftForTheNextApply) {
  const std::string kOld = "resources/tray_transcribing.png";
  const struct {
    const char* name;
    std::optional<DesktopOp> failing;
    bool cached;
    std::string error;
    bool icon_applied;
    bool menu_applied;
    bool tooltip_set;
  } cases[] = {
      {"icon not loaded", std::nullopt, false,
       "ERROR noru_app_lib::tray Tray icon 'resources/tray_idle.png' is not loaded", false, true,
       true},
      {"icon refused", DesktopOp::SetTrayIcon, true,
       "ERROR noru_app_lib::tray Failed to update tray icon 'resources/tray_idle.png': boom", false,
       true, true},
      {"menu build", DesktopOp::Separator, true,
       "ERROR noru_app_lib::tray Failed to build tray menu: boom", true, false, false},
      {"menu refused", DesktopOp::SetTrayMenu, true,
       "ERROR noru_app_lib::tray Failed to set tray menu: boom", true, false, false},
      {"tooltip refused", DesktopOp::SetTrayTooltip, true,
       "ERROR noru_app_lib::tray Failed to set tray tooltip: boom", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new application, state and log for each row, so nothing applied or logged by an earlier
    // row can satisfy this one.
    TrayApp fresh;
    {
      // The inner block releases the lock before store takes it again. The old icon is put into
      // the state here and into the shell just below, so both agree on what is shown before the
      // apply.
      auto guard = lock_tray_state(*fresh.state);
      guard->applied_icon = kOld;
      guard->icon_cache[kOld] = TrayApp::image_for(kOld);
    }
    ASSERT_TRUE(fresh.app.handle->tray()->set_icon(TrayApp::image_for(kOld)));
    fresh.store(TrayApp::snapshot(), c.cached);
    if (c.failing) fresh.app.control.fail_desktop_op(*c.failing, "boom");

    fresh.apply();
    const auto lines = fresh.log.lines();
    EXPECT_THAT(lines, Contains(c.error));
    // The summary line is expected in the failing rows too: it names the icon and the menu the
    // apply worked on, not what the shell accepted. The error line tells the rest.
    EXPECT_THAT(lines, Contains(StartsWith("DEBUG noru_app_lib::tray tray apply: icon=resources/"
                                           "tray_idle.png menu=rebuilt busy=false took=")));
    const TrayStateData now = fresh.data();
    const auto tray = fresh.shown();
    // State and shell are checked side by side: a step counts as applied only if the shell took
    // it. After a refused icon both still hold the old one.
    EXPECT_EQ(now.applied_icon, c.icon_applied ? kIdle : kOld);
    EXPECT_EQ(tray.icon, TrayApp::image_for(c.icon_applied ? kIdle : kOld));
    EXPECT_EQ(now.applied_menu.has_value(), c.menu_applied);
    EXPECT_EQ(tray.menu.has_value(), c.menu_applied);
    EXPECT_EQ(tray.tooltip, c.tooltip_set ? tray_version_text() : "");

    // Nothing fails the second time: what was left is applied, and only that. A refused
    // tooltip leaves nothing: the menu it came with counts as shown.
    fresh.store(TrayApp::snapshot());
    const std::size_t before = fresh.log.lines().size();
    fresh.apply();
    EXPECT_EQ(fresh.data().applied_icon, kIdle);
    EXPECT_TRUE(fresh.data().applied_menu);
    // For example, after a failed menu build the icon was applied and the menu was not, so the
    // second apply logs icon=unchanged menu=rebuilt. After a refused icon it logs the idle path
    // and menu=unchanged.
    const std::string again =
        c.icon_applied && c.menu_applied
            ? std::string("TRACE noru_app_lib::tray tray apply: nothing changed")
            : fmt::format("DEBUG noru_app_lib::tray tray apply: icon={} menu={} busy=false took=",
                          c.icon_applied ? "unchanged" : kIdle,
                          c.menu_applied ? "unchanged" : "rebuilt");
    EXPECT_THAT(fresh.lines_from(before), ElementsAre(StartsWith(again)));
  }
}

TEST_F(TrayApplyTest, NothingPendingOrNoTrayDoesNothing) {
  {
    // An apply is marked as scheduled but no snapshot is stored. The flag must still be cleared,
    // with nothing shown and nothing logged.
    auto guard = lock_tray_state(*state);
    guard->apply_scheduled = true;
  }
  apply();
  EXPECT_FALSE(data().apply_scheduled);
  EXPECT_FALSE(shown().menu);
  EXPECT_THAT(log.lines(), IsEmpty());

  // The opposite case: a snapshot is pending but this application has no tray icon. The menu must
  // not be recorded as applied, since nothing shows it.
  test_support::SettingsApp without_tray;
  auto made = std::make_shared<TrayState>();
  without_tray.handle->manage(made);
  made->data.with([](TrayStateData& d) { d.pending = snapshot(); }, OnPoison::recover());
  apply_tray_snapshot(*without_tray.handle);
  EXPECT_FALSE(lock_tray_state(*made)->applied_menu);
}

}  // namespace
}  // namespace noru
