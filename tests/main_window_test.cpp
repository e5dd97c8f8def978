// The main window: its options, and the browser accelerator keys switched off in its web view.

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/main_window.h"
#include "noru_test/log_capture.h"
#include "win32/testing/webview2.h"

namespace noru {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test_support::LogCapture;

// The web view's data folder follows the argument: without one the path stays empty, with
// /opt/noru/Data it becomes /opt/noru/Data/webview.
TEST(MainWindowOptions, AreThoseOfTheSettingsWindow) {
  auto options = main_window_options(std::nullopt);
  EXPECT_EQ(options.label, "main");
  EXPECT_EQ(options.url, "/");
  EXPECT_EQ(options.title, "Noru");
  EXPECT_EQ(options.inner_size, (shell::LogicalSize{720, 600}));
  // Equal to the opening size, so the window can be enlarged but not shrunk below 720 by 600.
  EXPECT_EQ(options.min_inner_size, (shell::LogicalSize{720, 600}));
  EXPECT_TRUE(options.resizable && options.maximizable && options.minimizable && options.closable && options.decorations);
  EXPECT_FALSE(options.visible);
  EXPECT_EQ(options.data_directory, std::filesystem::path());
  EXPECT_EQ(main_window_options(std::filesystem::path("/opt/noru/Data")).data_directory,
            std::filesystem::path("/opt/noru/Data/webview"));
}

class BrowserAccelerators : public ::testing::Test {
 protected:
  void SetUp() override {
    win32sim::reset_webview2();
    ASSERT_EQ(CreateCoreWebView2Controller(&controller_), S_OK);
    // Counted while only the controller is held. The tests compare against it, so an interface
    // that the code under test fetched and did not release shows up as a higher number.
    baseline_ = win32sim::webview2_live_references();
  }
  void TearDown() override {
    // The controller holds references itself, so it must go before the count is checked for zero;
    // the simulator is reset only after that check.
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

// Each row breaks one step on the way to the setting. The setter hands back no object, so it has
// only the failing HRESULT row.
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
      {Call::QueryInterface, false, "QueryInterface(ICoreWebView2Settings3) failed with HRESULT 0x80004005"},
      {Call::QueryInterface, true, "QueryInterface(ICoreWebView2Settings3) returned no object"},
      {Call::PutAreBrowserAcceleratorKeysEnabled, false,
       "put_AreBrowserAcceleratorKeysEnabled failed with HRESULT 0x80004005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.yields_null) {
      win32sim::null_next_webview2_call(c.call);
    } else {
      win32sim::fail_next_webview2_call(c.call, E_FAIL);
    }
    // A fresh capture for each row, so that ElementsAre proves this failure logged exactly one
    // line.
    LogCapture log;
    disable_browser_accelerators(controller_);
    // The keys stay on after a failed row, which also lets the next row start from the same state
    // on the shared controller.
    EXPECT_TRUE(win32sim::browser_accelerator_keys_enabled(controller_));
    // Matters most for a late failure: when QueryInterface fails, the web view and settings
    // objects fetched before it must have been released too.
    EXPECT_EQ(win32sim::webview2_live_references(), baseline_);
    EXPECT_THAT(log.lines(),
                ElementsAre(std::string("WARN noru_app_lib Failed to disable WebView2 browser accelerators: ") + c.why));
  }
}

}  // namespace
}  // namespace noru
