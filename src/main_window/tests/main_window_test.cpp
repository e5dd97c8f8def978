// The main window: bringing it to the front, what window events do, and the browser
// accelerator keys switched off in its web view.

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main_window/main_window.h"
#include "noru_test/log_capture.h"
#include "shell/testing/control.h"
#include "win32/testing/webview2.h"

namespace noru {
namespace {

using test_support::LogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

shell::WindowOptions hidden_window(std::string label) {
  shell::WindowOptions options;
  options.label = std::move(label);
  options.url = "/";
  options.visible = false;
  return options;
}

// An application whose window events go to handle_window_event, counting tray syncs.
struct WindowFixture {
  // The handler is registered before the application exists, and it reaches the application
  // through this fixture. No window event may therefore arrive before the emplace below, and the
  // fixture must not be moved or copied once built.
  WindowFixture() {
    shell::Builder builder;
    builder.on_window_event(
        [this](const shell::WebviewWindow& window, const shell::WindowEvent& event) {
          handle_window_event(handle(), window, event,
                              [this](const shell::AppHandle&) { ++tray_syncs; });
        });
    app.emplace(std::move(*control.build(builder)));
  }

  shell::AppHandle handle() const { return app->handle(); }
  shell::WebviewWindow build(std::string label) {
    return handle().build_window(hidden_window(std::move(label))).value();
  }
  shell::testing::WindowSnapshot state(std::string_view label) {
    return control.window_state(label).value();
  }

  // Declared before the application, so it is destroyed after it.
  shell::testing::Control control;
  std::optional<shell::App> app;
  int tray_syncs = 0;
};

// The two calls cover both forms of the label list: empty brackets without windows, and the quoted
// label of a window that is not the main one.
TEST(ShowMainWindow, ListsTheLabelsWhenThereIsNoMainWindow) {
  WindowFixture f;
  LogCapture log;
  show_main_window(f.handle());
  f.build("recording_overlay");
  show_main_window(f.handle());
  EXPECT_THAT(
      log.lines(),
      ElementsAre(
          "ERROR noru_app_lib Main window not found. Webview labels: []",
          "ERROR noru_app_lib Main window not found. Webview labels: [\"recording_overlay\"]"));
}

TEST(ShowMainWindow, RestoresShowsAndFocusesAMinimizedWindow) {
  WindowFixture f;
  // The window starts out both hidden and minimized, so each of the three steps has something to
  // change.
  ASSERT_TRUE(f.build("main").minimize());
  show_main_window(f.handle());
  // Main-thread work is run before the state is read, so the checks hold whether a step was done
  // at once or queued.
  f.control.run_main_thread();
  auto state = f.state("main");
  EXPECT_FALSE(state.is_minimized);
  EXPECT_TRUE(state.is_visible);
  EXPECT_TRUE(state.is_focused);
}

// One operation fails per row, each time in a new fixture. The single expected line shows that the
// other two steps succeeded and logged nothing.
TEST(ShowMainWindow, TriesEveryStepAndLogsEachFailure) {
  const struct {
    const char* op;
    const char* line;
  } cases[] = {
      {"unminimize", "ERROR noru_app_lib Failed to unminimize webview window: no"},
      {"show", "ERROR noru_app_lib Failed to show webview window: no"},
      {"set_focus", "ERROR noru_app_lib Failed to focus webview window: no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    WindowFixture f;
    f.build("main");
    f.control.fail_window_op("main", c.op, "no");
    LogCapture log;
    show_main_window(f.handle());
    f.control.run_main_thread();
    EXPECT_THAT(log.lines(), ElementsAre(c.line));
    // The window is built hidden, so it is visible exactly when show worked: in the unminimize row
    // this proves that the later step still ran after the failure.
    EXPECT_EQ(f.state("main").is_visible, std::string_view(c.op) != "show");
  }
}

TEST(WindowEvents, ACloseRequestOnlyHidesTheWindow) {
  WindowFixture f;
  f.build("main");
  f.build("recording_overlay");
  ASSERT_TRUE(f.handle().get_webview_window("main")->show());
  // Only hide is made to fail for this window, so the show below still works and the later close
  // meets a window that cannot be hidden.
  f.control.fail_window_op("recording_overlay", "hide", "cannot hide");
  ASSERT_TRUE(f.handle().get_webview_window("recording_overlay")->show());

  LogCapture log;
  ASSERT_TRUE(f.control.fire_window_event("main", shell::WindowEvent::close_requested()));
  ASSERT_TRUE(
      f.control.fire_window_event("recording_overlay", shell::WindowEvent::close_requested()));
  f.control.run_main_thread();

  // The close is both prevented and turned into a hide; checking one alone would miss a window
  // that was destroyed or one that stayed on screen.
  EXPECT_EQ(f.state("main").closes_prevented, 1u);
  EXPECT_FALSE(f.state("main").is_visible);
  // A hide that fails is swallowed without a log line; the window stays, though its browser
  // went with the user's close.
  EXPECT_EQ(f.state("recording_overlay").closes_prevented, 1u);
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(WindowEvents, AThemeChangeIsLoggedAndSyncsTheTray) {
  WindowFixture f;
  f.build("main");
  LogCapture log;
  ASSERT_TRUE(
      f.control.fire_window_event("main", shell::WindowEvent::theme_changed(shell::Theme::Dark)));
  ASSERT_TRUE(
      f.control.fire_window_event("main", shell::WindowEvent::theme_changed(shell::Theme::Light)));
  // A focus change falls into the handler's default branch: the tray count must stay at 2 and the
  // log at two lines.
  ASSERT_TRUE(f.control.fire_window_event("main", shell::WindowEvent::focus_changed(true)));
  f.control.run_main_thread();
  EXPECT_EQ(f.tray_syncs, 2);
  EXPECT_THAT(log.lines(), ElementsAre("INFO noru_app_lib Theme changed to: Dark",
                                       "INFO noru_app_lib Theme changed to: Light"));
}

// Each test gets a new simulated controller, and reference counts taken around the call show
// whether the function gives back what it took.
class BrowserAccelerators : public ::testing::Test {
 protected:
  void SetUp() override {
    win32sim::reset_webview2();
    ASSERT_EQ(CreateCoreWebView2Controller(&controller_), S_OK);
    // Taken after the controller is created, so the baseline includes the test's own reference;
    // disable_browser_accelerators must return to this number, neither above nor below it.
    baseline_ = win32sim::webview2_live_references();
  }
  void TearDown() override {
    // Once the test gives up its own reference the count must be 0, so a leak in any test of this
    // fixture fails here.
    controller_->Release();
    EXPECT_EQ(win32sim::webview2_live_references(), 0);
    win32sim::reset_webview2();
  }

  ICoreWebView2Controller* controller_ = nullptr;
  long baseline_ = 0;
};

TEST_F(BrowserAccelerators, AreSwitchedOff) {
  LogCapture log;
  disable_browser_accelerators(controller_);
  EXPECT_FALSE(win32sim::browser_accelerator_keys_enabled(controller_));
  EXPECT_EQ(win32sim::webview2_live_references(), baseline_);
  EXPECT_THAT(log.lines(), IsEmpty());
}

// Walks the chain in call order with both ways a step can yield nothing: a failing HRESULT, and
// S_OK without an object. The final put has just the first kind, as it returns no object.
TEST_F(BrowserAccelerators, AFailingStepWarnsOnceAndReleasesEverything) {
  using Call = win32sim::WebView2Call;
  const struct {
    Call call;
    bool yields_null;  // S_OK without an object instead of a failing HRESULT
    const char* why;
  } cases[] = {
      {Call::GetCoreWebView2, false, "get_CoreWebView2 failed with HRESULT 0x80004005"},
      {Call::GetCoreWebView2, true, "get_CoreWebView2 returned no object"},
      {Call::GetSettings, false, "get_Settings failed with HRESULT 0x80004005"},
      {Call::GetSettings, true, "get_Settings returned no object"},
      {Call::QueryInterface, false,
       "QueryInterface(ICoreWebView2Settings3) failed with HRESULT 0x80004005"},
      {Call::QueryInterface, true, "QueryInterface(ICoreWebView2Settings3) returned no object"},
      {Call::PutAreBrowserAcceleratorKeysEnabled, false,
       "put_AreBrowserAcceleratorKeysEnabled failed with HRESULT 0x80004005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The fault is set for the next call of that kind, so the rows can share one controller.
    if (c.yields_null) {
      win32sim::null_next_webview2_call(c.call);
    } else {
      win32sim::fail_next_webview2_call(c.call, E_FAIL);
    }
    LogCapture log;
    disable_browser_accelerators(controller_);
    // Every fault strikes at or before the put, so the keys keep their enabled state and the next
    // row starts from the same point.
    EXPECT_TRUE(win32sim::browser_accelerator_keys_enabled(controller_));
    EXPECT_EQ(win32sim::webview2_live_references(), baseline_);
    // Exactly one line: the chain has to stop at the failing step, or a later one would add its
    // own warning.
    EXPECT_THAT(
        log.lines(),
        ElementsAre(
            std::string("WARN noru_app_lib Failed to disable WebView2 browser accelerators: ") +
            c.why));
  }
}

}  // namespace
}  // namespace noru
