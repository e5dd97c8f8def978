/*
 * Drives tray requests against a simulated shell and registry, and checks what they leave in
 * TrayState, in the log and in the main thread's queue. The fixture owns the application, keeps a
 * raw pointer to the state that the application manages, and reads that state as copies taken
 * under its lock. A test builds the tray icon before it looks for a pending snapshot, because
 * without the icon a request stops once it has its number. Queued applies run when a test calls
 * run_main_thread, so the stored snapshot can be examined before it is used.
 */
#include <algorithm>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/eventually.h"
#include "noru_test/log_capture.h"
#include "settings/settings_store.h"
#include "settings_app.h"
#include "tray/tray.h"
#include "win32/testing/registry.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kIdle = "resources/tray_idle.png";

// An application with a TrayState and the bundled icons in its resource folder; the tray icon
// exists once the test builds it. Nothing runs on the main thread until the test pumps it.
struct TraySync : ::testing::Test {
  // The simulated registry outlives a single fixture, so it is cleared here and again in the
  // destructor; a theme value seeded by one test would otherwise change the icons another test
  // expects.
  TraySync() {
    win32sim::reset_registry();
    const fs::path resources = app.dir / "resources-root" / "resources";
    fs::create_directories(resources);
    for (const auto& entry : fs::directory_iterator(fs::path(NORU_BUNDLE_DIR) / "resources"))
      if (entry.path().filename().string().starts_with("tray_"))
        fs::copy_file(entry.path(), resources / entry.path().filename());
    auto made = std::make_shared<TrayState>();
    // This forwarding hook is in place before the state is managed. It looks up the fixture's
    // member on each call, so a test can still assign that member afterwards.
    made->after_snapshot = [this](std::uint64_t request) {
      if (after_snapshot) after_snapshot(request);
    };
    app.handle->manage(made);
    state = made.get();
  }
  ~TraySync() override { win32sim::reset_registry(); }

  void build_tray() { ASSERT_TRUE(app.handle->build_tray(shell::TrayIconOptions{})); }
  // Copies the whole state; the lock is released when the statement ends, so expectations never
  // run while holding it.
  TrayStateData data() { return *lock_tray_state(*state); }
  // Counts exact matches of the whole line, level and target included, so a changed message text
  // shows up as a count of 0.
  std::size_t logged(std::string_view line) const {
    const auto lines = log.lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

  test_support::LogCapture log;
  test_support::SettingsApp app{shell::testing::Control::Mode::Manual, true};
  TrayState* state = nullptr;
  // Set by a test before its requests start.
  std::function<void(std::uint64_t)> after_snapshot;
};

TEST(TraySyncHeadless, WithoutTrayStateARequestDoesNothing) {
  test_support::SettingsApp app;
  request_tray_sync(*app.handle);
  change_tray_icon(*app.handle, TrayActivity::Recording);
  request_tray_refresh(*app.handle);
  EXPECT_EQ(app.control.run_main_thread(), 0u);
  EXPECT_EQ(app.handle->try_state<TrayState>(), nullptr);
}

// The two requests take numbers 1 and 2 and return before building a snapshot. The activity is
// still stored, ready for the first request made once the icon exists.
TEST_F(TraySync, BeforeTheTrayIconRequestsAreOnlyNumbered) {
  change_tray_icon(*app.handle, TrayActivity::Recording);
  request_tray_sync(*app.handle);
  const TrayStateData now = data();
  EXPECT_EQ(now.request_counter, 2u);
  EXPECT_EQ(now.activity, TrayActivity::Recording);
  EXPECT_FALSE(now.pending);
  EXPECT_FALSE(now.apply_scheduled);
  EXPECT_EQ(app.control.run_main_thread(), 0u);
}

// The first request finds apply_scheduled false and queues the apply. The other nine replace the
// pending snapshot and log that one is already queued, hence 9 lines, pending_id 10 and a single
// main thread task.
TEST_F(TraySync, TenRequestsWhileTheMainThreadIsBusyMakeOneApply) {
  build_tray();
  for (int i = 0; i < 9; ++i) request_tray_sync(*app.handle);
  change_tray_icon(*app.handle, TrayActivity::Recording);

  const TrayStateData now = data();
  EXPECT_EQ(now.pending_id, 10u);
  ASSERT_TRUE(now.pending);
  EXPECT_EQ(now.pending->icon, "resources/tray_recording.png");
  EXPECT_TRUE(now.pending->menu.busy);
  EXPECT_EQ(logged("TRACE noru_app_lib::tray tray sync: apply already pending"), 9u);
  EXPECT_EQ(app.control.run_main_thread(), 1u);
  EXPECT_EQ(app.control.run_main_thread(), 0u);
}

// Request 1 builds its snapshot with the old language and is held in the hook while request 2
// stores "fr". When released, request 1 finds 1 < 2 and drops its snapshot.
TEST_F(TraySync, AnOlderSnapshotFinishedLastIsDropped) {
  build_tray();
  std::latch first_built(1);
  std::latch second_stored(1);
  after_snapshot = [&](std::uint64_t request) {
    // Only request 1 may wait here: request 2 runs on the thread that later releases
    // second_stored, so it would wait for itself.
    if (request != 1) return;
    first_built.count_down();
    second_stored.wait();
  };
  std::thread first([&] { request_tray_sync(*app.handle); });
  // Ensures the other thread has number 1 and has read the settings before they change; otherwise
  // the two requests could swap roles.
  first_built.wait();
  update_settings(*app.handle, [](AppSettings& s) { s.app_language = "fr"; });
  request_tray_sync(*app.handle);
  second_stored.count_down();
  first.join();

  const TrayStateData now = data();
  EXPECT_EQ(now.pending_id, 2u);
  ASSERT_TRUE(now.pending);
  EXPECT_EQ(now.pending->menu.app_language, "fr");
  EXPECT_EQ(logged("TRACE noru_app_lib::tray tray sync: request 1 superseded by 2"), 1u);
  EXPECT_EQ(app.control.run_main_thread(), 1u);
}

// Two error lines prove that the second request really tried to dispatch. Had the first left
// apply_scheduled set, the second would have stopped at "already pending".
TEST_F(TraySync, AFailedDispatchLetsTheNextRequestTryAgain) {
  build_tray();
  app.handle->exit(0);
  request_tray_sync(*app.handle);
  request_tray_sync(*app.handle);
  const std::string line =
      "ERROR noru_app_lib::tray Failed to dispatch tray update to the main thread: "
      "the event loop has exited";
  EXPECT_EQ(logged(line), 2u);
  const TrayStateData now = data();
  EXPECT_FALSE(now.apply_scheduled);
  EXPECT_EQ(now.pending_id, 2u);
  EXPECT_TRUE(now.pending);
}

// Successful decodes enter the cache and failures do not. With both idle files deleted, the cached
// light-on-dark icon still works, while the other one is read, and logged as failed, on both
// requests.
TEST_F(TraySync, EachIconIsDecodedOnceAndAFailedOneIsTriedAgain) {
  build_tray();
  request_tray_sync(*app.handle);
  ASSERT_TRUE(data().icon_cache.contains(kIdle));
  EXPECT_EQ(data().icon_cache.at(kIdle).width, 32u);

  // From the cache: the file is not read again.
  const fs::path resources = app.dir / "resources-root" / "resources";
  fs::remove(resources / "tray_idle.png");
  fs::remove(resources / "tray_idle_dark.png");
  request_tray_sync(*app.handle);
  EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("Failed to load tray icon"))));

  // A value of 1 selects the light theme, so the next snapshots ask for the "_dark" icon, which is
  // not cached and no longer on disk.
  win32sim::seed_registry_dword(
      HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      u"SystemUsesLightTheme", 1);
  request_tray_sync(*app.handle);
  request_tray_sync(*app.handle);
  const std::string failed = fmt::format(
      "ERROR noru_app_lib::tray Failed to load tray icon 'resources/tray_idle_dark.png': cannot "
      "open {}",
      (resources / "tray_idle_dark.png").string());
  EXPECT_EQ(logged(failed), 2u);
  // A failed load does not stop the snapshot: it is still pending with the path of the icon that
  // could not be read, and the cache holds just the first icon.
  const TrayStateData now = data();
  EXPECT_EQ(now.pending->icon, "resources/tray_idle_dark.png");
  EXPECT_EQ(now.icon_cache.size(), 1u);
}

// An exception leaving the callback while the lock is held poisons it. Recovering does not clear
// the poison, so the two locks that follow log one warning each.
TEST_F(TraySync, APoisonedLockWarnsOnEveryLockAndWorkGoesOn) {
  try {
    state->data.with([](TrayStateData&) { throw std::runtime_error("holder failed"); },
                     OnPoison::recover());
  } catch (const std::runtime_error&) {
  }
  lock_tray_state(*state)->activity = TrayActivity::Transcribing;
  EXPECT_EQ(lock_tray_state(*state)->activity, TrayActivity::Transcribing);
  EXPECT_EQ(logged("WARN noru_app_lib::tray Tray state mutex was poisoned, recovering"), 2u);

  build_tray();
  request_tray_sync(*app.handle);
  EXPECT_EQ(data().pending->icon, "resources/tray_transcribing.png");
}

// An ordinary sync leaves applied_menu alone, while a refresh resets it during the request itself.
// The main thread is not pumped, so no apply can affect the result.
TEST_F(TraySync, AFullRefreshForgetsTheAppliedMenu) {
  build_tray();
  lock_tray_state(*state)->applied_menu = TrayMenuModel{};
  request_tray_sync(*app.handle);
  EXPECT_TRUE(data().applied_menu);
  request_tray_refresh(*app.handle);
  EXPECT_FALSE(data().applied_menu);
  EXPECT_EQ(data().pending_id, 2u);
}

TEST_F(TraySync, VisibilityIsSetAndLogged) {
  build_tray();
  set_tray_visibility(*app.handle, false);
  EXPECT_EQ(logged("INFO noru_app_lib::tray Tray visibility set to: false"), 1u);
  EXPECT_FALSE(app.control.tray_state()->is_visible);
  set_tray_visibility(*app.handle, true);
  EXPECT_EQ(logged("INFO noru_app_lib::tray Tray visibility set to: true"), 1u);
  EXPECT_TRUE(app.control.tray_state()->is_visible);

  // With the shell call made to fail, the error is logged and the icon keeps the visible state set
  // just before.
  app.control.fail_desktop_op(shell::testing::DesktopOp::SetTrayVisible, "no tray area");
  set_tray_visibility(*app.handle, false);
  EXPECT_EQ(logged("ERROR noru_app_lib::tray Failed to set tray visibility: no tray area"), 1u);
  EXPECT_TRUE(app.control.tray_state()->is_visible);
}

}  // namespace
}  // namespace noru
