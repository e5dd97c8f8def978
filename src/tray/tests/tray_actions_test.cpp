/*
 * Drives the tray's menu and icon handlers through a simulated shell and checks what they leave
 * behind: log lines, window visibility, exit code, settings, emitted events and the clipboard. A
 * test fires an event, pumps the main thread until it is idle and then compares. The fixtures
 * build on each other: the plain application, the same with a history database, and the same with
 * a transcription manager. Table tests that need a clean start construct the application
 * themselves for each row, and the others get it as a fixture.
 */
#include "tray/tray_actions.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/utf/utf.h"
#include "main_window/main_window.h"
#include "managers/history/history_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "noru_test/counting_threads.h"
#include "noru_test/eventually.h"
#include "noru_test/log_capture.h"
#include "settings/settings_store.h"
#include "settings_app.h"
#include "tone_transcription.h"
#include "tray/tray.h"
#include "utils/utils.h"
#include "win32/testing/clipboard.h"

namespace noru {
namespace {

using shell::MouseButton;
using shell::MouseButtonState;
using shell::TrayIconEventKind;
using shell::testing::EmittedEvent;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// An application with its main window (hidden) and a tray icon wired to the tray's handlers,
// as core initialisation wires them. Events run when the test pumps the main thread.
struct TrayActionsApp {
  // The simulated clipboard lives outside this struct, so it is reset here and in the destructor
  // to keep one test's text out of the next.
  TrayActionsApp() {
    win32sim::reset_clipboard();
    EXPECT_TRUE(app.handle->build_window(main_window_options(std::nullopt)));
    shell::TrayIconOptions options;
    options.show_menu_on_left_click = false;
    options.on_menu_event = tray_menu_event_handler(cancel_current_operation);
    options.on_tray_icon_event = handle_tray_icon_event;
    EXPECT_TRUE(app.handle->build_tray(std::move(options)));
  }
  ~TrayActionsApp() { win32sim::reset_clipboard(); }

  // The log lines that choosing `id` wrote.
  std::vector<std::string> choose(const std::string& id) {
    // Only lines past this mark are returned, so start-up output doesn't count. A line that
    // another thread writes during the call does count, so background threads have to be quiet
    // before an exact comparison.
    const std::size_t before = log.lines().size();
    EXPECT_TRUE(app.control.fire_tray_menu_event(id));
    app.control.run_until_idle();
    return since(before);
  }
  std::vector<std::string> since(std::size_t from) const {
    auto all = log.lines();
    // The clamp keeps the first iterator within the vector: a mark of 5 with 3 lines in the log
    // gives an empty result.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
  bool main_shown() const { return app.control.window_state(kMainWindowLabel)->is_visible; }
  // A failed assertion here ends only this helper; the test that called it runs on.
  void hide_main() const { ASSERT_TRUE(app.handle->get_webview_window(kMainWindowLabel)->hide()); }

  // Declared before `app`, so the capture is in place before the application starts and is still
  // there while it shuts down.
  test_support::LogCapture log;
  test_support::SettingsApp app{shell::testing::Control::Mode::Manual, /*with_folders=*/true};
};

struct TrayActions : ::testing::Test, TrayActionsApp {};

// Near misses such as "Settings", " quit" and a bare "model_select" must have no effect at all: no
// window, no exit and no log line.
TEST(TrayMenuEvent, DispatchesTheExactIdsAndIgnoresTheRest) {
  const struct {
    std::string id;
    bool shows_main;
    // Empty when no exit was requested, which differs from a request to exit with 0.
    std::optional<int> exit_code;
    std::vector<std::string> logged;
  } cases[] = {
      {"settings", true, std::nullopt, {}},
      {"notice", true, std::nullopt, {}},
      {"quit", false, 0, {}},
      {"cancel",
       false,
       std::nullopt,
       {"INFO noru_app_lib::utils Initiating operation cancellation...",
        "INFO noru_app_lib::utils Operation cancellation completed - returned to idle state"}},
      {"unload_model", false, std::nullopt, {"WARN noru_app_lib No model is currently loaded."}},
      {"copy_last_transcript",
       false,
       std::nullopt,
       {"ERROR noru_app_lib::tray Failed to fetch last completed transcription entry: the history "
        "is not available"}},
      {"version", false, std::nullopt, {}},
      {"model_submenu", false, std::nullopt, {}},
      {"language_submenu", false, std::nullopt, {}},
      {"language_others", false, std::nullopt, {}},
      {"Settings", false, std::nullopt, {}},
      {" quit", false, std::nullopt, {}},
      {"quit ", false, std::nullopt, {}},
      {"", false, std::nullopt, {}},
      {"model_select", false, std::nullopt, {}},
      {"language_select", false, std::nullopt, {}},
      {"model_select:", false, std::nullopt, {}},  // the selected model: none by default
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A new application for each id, since a shown window or a recorded exit code would carry over
    // into the next row.
    TrayActionsApp t;
    // The whole list is compared, so an empty one demands that the choice logs nothing.
    EXPECT_EQ(t.choose(c.id), c.logged);
    EXPECT_EQ(t.main_shown(), c.shows_main);
    EXPECT_EQ(t.app.control.exit_code(), c.exit_code);
  }
}

// A single click counts on release, so a press followed by its release shows the window once. A
// double click counts in either button state.
TEST(TrayIconEvent, OnlyALeftReleaseOrLeftDoubleClickShowsTheMainWindow) {
  const struct {
    TrayIconEventKind kind;
    MouseButton button;
    MouseButtonState state;
    bool shows;
  } cases[] = {
      {TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Up, true},
      {TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Down, false},
      {TrayIconEventKind::DoubleClick, MouseButton::Left, MouseButtonState::Up, true},
      {TrayIconEventKind::DoubleClick, MouseButton::Left, MouseButtonState::Down, true},
      {TrayIconEventKind::Click, MouseButton::Right, MouseButtonState::Up, false},
      {TrayIconEventKind::Click, MouseButton::Middle, MouseButtonState::Up, false},
      {TrayIconEventKind::DoubleClick, MouseButton::Right, MouseButtonState::Up, false},
      {TrayIconEventKind::Enter, MouseButton::Left, MouseButtonState::Up, false},
      {TrayIconEventKind::Move, MouseButton::Left, MouseButtonState::Up, false},
      {TrayIconEventKind::Leave, MouseButton::Left, MouseButtonState::Up, false},
  };
  TrayActionsApp t;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.kind) << " " << static_cast<int>(c.button) << " "
                 << static_cast<int>(c.state));
    ASSERT_TRUE(t.app.control.fire_tray_icon_event({c.kind, c.button, c.state}));
    t.app.control.run_until_idle();
    EXPECT_EQ(t.main_shown(), c.shows);
    // All rows share one application, so the window is hidden again; otherwise a row that expects
    // no effect would see it still shown by an earlier one.
    t.hide_main();
  }
  EXPECT_FALSE(t.app.control.tray_state()->show_menu_on_left_click);
}

TEST_F(TrayActions, CheckUpdatesShowsTheWindowAndAsksThePageOnlyWhenAllowed) {
  // Counts events equal to this one in every field, so the same name with another payload would
  // not be counted.
  auto asked = [&] {
    auto all = app.control.emitted();
    return std::count(all.begin(), all.end(), EmittedEvent{"check-for-updates", {}, "null"});
  };
  // The argument refuses this call and the setting refuses the next one. The events are counted
  // after both, so the 0 covers the two of them.
  detail::check_updates_via_tray(*app.handle, /*updater_disabled=*/true);
  EXPECT_FALSE(main_shown());
  update_settings(*app.handle, [](AppSettings& s) { s.update_checks_enabled = false; });
  detail::check_updates_via_tray(*app.handle, false);
  EXPECT_FALSE(main_shown());
  EXPECT_EQ(asked(), 0);

  update_settings(*app.handle, [](AppSettings& s) { s.update_checks_enabled = true; });
  detail::check_updates_via_tray(*app.handle, false);
  EXPECT_TRUE(main_shown());
  // The count runs over the whole test, so 1 means that just the last call asked.
  EXPECT_EQ(asked(), 1);
}

TEST_F(TrayActions, ChoosingTheSelectedModelDoesNothingAndAnotherSwitchesOnAThread) {
  update_settings(*app.handle, [](AppSettings& s) { s.selected_model = "small"; });
  // The id names the stored selection, and the choice ends without even a log line.
  EXPECT_THAT(choose("model_select:small"), IsEmpty());
  test_support::CountingThreads threads;
  // "Small" differs from the stored "small" by case alone and still counts as another model. The
  // direct call lets the test pass in its own thread factory and see when the thread has ended.
  detail::select_model_via_tray(*app.handle, "Small", threads);  // returns at once
  // Without the model services the switch gives up on its thread, which lets the app go
  // before this test tears it down.
  EXPECT_TRUE(test_support::eventually([&] { return threads.running() == 0; }));
  EXPECT_THAT(log.lines(), Contains("DEBUG noru_app_lib Model switch via tray skipped: the model "
                                    "services are not ready"));
}

TEST_F(TrayActions, ChoosingALanguageStoresItAndRebuildsTheMenu) {
  app.handle->manage(std::make_shared<TrayState>());
  request_tray_sync(*app.handle);
  app.control.run_until_idle();
  // A menu must already be applied, or the "menu=rebuilt" below could be the first build and would
  // prove nothing about the language choice.
  ASSERT_TRUE(lock_tray_state(app.handle->state<TrayState>())->applied_menu);

  const auto lines = choose("language_select:pt-BR");
  // The code is stored as the menu gave it, region included, and not in its normalised form "pt".
  EXPECT_EQ(app.load().selected_language, "pt-BR");
  EXPECT_THAT(lines, Contains("INFO noru_app_lib Language switched to pt-BR via tray."));
  // The same menu model as before, rebuilt all the same.
  EXPECT_THAT(lines, Contains(AllOf(HasSubstr("tray apply: icon="), HasSubstr("menu=rebuilt"))));
  EXPECT_THAT(app.control.emitted(),
              Contains(::testing::Field(&EmittedEvent::event, "settings-changed")));
}

// Four events are sent and three requests counted: download progress must not refresh the tray.
// The payload is arbitrary, which shows that the listeners don't depend on its content.
TEST_F(TrayActions, ModelEventsSyncTheTray) {
  auto state = std::make_shared<TrayState>();
  app.handle->manage(state);
  listen_for_tray_refresh(*app.handle);
  auto requests = [&] { return lock_tray_state(*state)->request_counter; };
  for (const char* event : {"model-state-changed", "model-download-complete", "model-deleted",
                            "model-download-progress"})
    ASSERT_TRUE(app.handle->emitter().emit(event, R"({"any":"payload"})"));
  app.control.run_until_idle();
  // Each of the three events adds its own request, even though the main thread was pumped only
  // once after all of them.
  EXPECT_EQ(requests(), 3u);
}

// The copy of the last transcript, over a history database in the application's data folder.
struct CopyApp : TrayActionsApp {
  // Opening the manager comes first: `add` needs the history table to exist in the database file.
  CopyApp() { app.handle->manage(HistoryManager::open(*app.handle).value()); }

  struct Row {
    std::int64_t timestamp;
    std::string text;
    // Absent and empty differ: without a value the raw transcript is copied, while an empty string
    // is chosen and then refused as empty.
    std::optional<std::string> post_processed = std::nullopt;
    std::optional<std::string> source_name = std::nullopt;
  };
  void add(const Row& row) const {
    // Writes through a second connection to the same file, past the manager, so a test can set
    // timestamps and column values freely.
    auto db = sqlite::Connection::open(app.dir / "history.db", 0).value();
    ASSERT_TRUE(db.execute(
        "INSERT INTO transcription_history (file_name, timestamp, saved, title, "
        "transcription_text, post_processed_text, source_name) VALUES ('f.wav', ?1, 0, 't', ?2, "
        "?3, ?4)",
        {row.timestamp, std::string_view(row.text), sqlite::optional_text(row.post_processed),
         sqlite::optional_text(row.source_name)}));
  }
  // Empty when the clipboard holds no text; otherwise its UTF-16 units as UTF-8, to compare with
  // plain string literals.
  static std::optional<std::string> clipboard() {
    auto units = win32sim::clipboard_text();
    if (!units) return std::nullopt;
    return utf::from_utf16(*units);
  }
};

struct CopyLastTranscript : ::testing::Test, CopyApp {};

// The row is picked first and its text afterwards. A row with a source name or an empty raw
// transcript is passed over, so timestamp 40 with "processed" loses to timestamp 10 with "kept".
// Once a row is picked there is no falling back: a blank post-processed text ends in the warning,
// neither the raw text nor an older row is tried.
TEST(CopyLastTranscriptRows, CopiesTheNewestDictationsChosenText) {
  const std::string kEmpty =
      "WARN noru_app_lib::tray Last completed transcription is empty; skipping tray copy.";
  const std::string kNone =
      "WARN noru_app_lib::tray No completed transcription history entries available for tray "
      "copy.";
  const std::string kCopied =
      "INFO noru_app_lib::tray Copied last transcript to clipboard via tray.";
  const struct {
    const char* name;
    std::vector<CopyApp::Row> rows;
    std::optional<std::string> copied;  // none: the clipboard keeps "before"
    std::string logged;
  } cases[] = {
      {"newest by timestamp", {{20, "newer"}, {10, "older"}, {5, "oldest"}}, "newer", kCopied},
      {"imports skipped",
       {{10, "dictated"}, {30, "imported", std::nullopt, "clip.mp3"}},
       "dictated",
       kCopied},
      {"empty transcripts skipped",
       {{10, "kept"}, {30, ""}, {40, "", "processed"}},
       "kept",
       kCopied},
      {"post-processed preferred", {{10, "raw", "polished"}}, "polished", kCopied},
      {"blank post-processed stops", {{10, "raw", ""}}, std::nullopt, kEmpty},
      {"white space kept around", {{10, "  two words \n"}}, "  two words \n", kCopied},
      {"Unicode white space only", {{10, "\u3000\u00a0 \n\t"}}, std::nullopt, kEmpty},
      {"no rows", {}, std::nullopt, kNone},
      {"imports only", {{10, "imported", std::nullopt, "clip.mp3"}}, std::nullopt, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CopyApp fresh;
    for (const CopyApp::Row& row : c.rows) fresh.add(row);
    // Set after the application is built, whose constructor resets the clipboard. Finding "before"
    // again proves that a refused copy left it alone.
    win32sim::set_clipboard_text(u"before");
    const auto lines = fresh.choose("copy_last_transcript");
    EXPECT_THAT(lines, ElementsAre(c.logged));
    EXPECT_EQ(CopyApp::clipboard(), c.copied.value_or("before"));
  }
}

TEST_F(CopyLastTranscript, NeverLogsTheTranscript) {
  add({10, "secret words", "secret polished"});
  choose("copy_last_transcript");
  EXPECT_EQ(clipboard(), "secret polished");
  // Looks through the whole log and not just the lines of this choice. Both texts contain
  // "secret", so a leak of either one is caught.
  EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("secret"))));
}

TEST_F(CopyLastTranscript, ADatabaseFailureIsLogged) {
  auto db = sqlite::Connection::open(app.dir / "history.db", 0).value();
  // The table goes away after the manager has opened the database, so it is the query that fails
  // and not the opening.
  ASSERT_TRUE(db.execute_batch("DROP TABLE transcription_history"));
  win32sim::set_clipboard_text(u"before");
  EXPECT_THAT(choose("copy_last_transcript"),
              ElementsAre(StartsWith("ERROR noru_app_lib::tray Failed to fetch last completed "
                                     "transcription entry: ")));
  EXPECT_EQ(clipboard(), "before");
}

// The copy retries while another holder has the clipboard: nine waits of 10 ms, 90 ms on the
// manual clock, and then it gives up with an error.
TEST_F(CopyLastTranscript, ABusyClipboardIsLogged) {
  add({10, "text"});
  win32sim::set_clipboard_text(u"before");
  win32sim::fail_next_clipboard_opens(10);
  // The clipboard waits out another holder on the application's clock: drive it.
  std::thread copy([&] { copy_last_transcript_to_clipboard(*app.handle); });
  for (int pause = 0; pause < 9; ++pause) {
    // Time may advance only once the copy is waiting. An earlier step would be lost on it, and it
    // would then wait for one that never comes.
    app.control.clock().wait_for_waiters(1);
    app.control.clock().advance(std::chrono::milliseconds(10));
  }
  // The log and the clipboard are final only after the join.
  copy.join();
  EXPECT_THAT(log.lines(),
              Contains(StartsWith("ERROR noru_app_lib::tray Failed to copy last "
                                  "transcript to clipboard: the clipboard is in use")));
  EXPECT_EQ(clipboard(), "before");
}

// Unloading through the tray, with a transcription manager whose worker runs the stand-in
// engine over a small model.
struct TrayUnload : TrayActions {
  TrayUnload() {
    manager = test_support::make_tone_transcription(app, NORU_TEST_WORKER);
    app.handle->manage(manager);
    // The idle watcher announces itself from its own thread: let that line land before a test
    // counts the lines that a choice writes.
    EXPECT_TRUE(test_support::eventually([&] {
      return ::testing::Value(log.lines(), Contains(HasSubstr("Idle watcher thread started")));
    }));
  }

  std::shared_ptr<TranscriptionManager> manager;
};

TEST_F(TrayUnload, RefusesWhileAFileIsTranscribingThenUnloads) {
  // Set before a model is loaded: the answer is still that there is none, so that check comes
  // ahead of the one for a running file.
  manager->set_file_transcribing(true);
  EXPECT_THAT(choose("unload_model"),
              ElementsAre("WARN noru_app_lib No model is currently loaded."));

  // Loading directly through the manager works while the flag is set; the refusal below concerns
  // the unload.
  ASSERT_TRUE(manager->load_model("tone", std::nullopt));
  EXPECT_THAT(choose("unload_model"),
              ElementsAre("WARN noru_app_lib The model can't change while a file is transcribing"));
  EXPECT_TRUE(manager->loaded_model_info());

  manager->set_file_transcribing(false);
  // Looks for one line among others, unlike the exact lists above, as a real unload may log more
  // than this.
  EXPECT_THAT(choose("unload_model"), Contains("INFO noru_app_lib Model unloaded via tray."));
  EXPECT_FALSE(manager->loaded_model_info());
}

}  // namespace
}  // namespace noru
