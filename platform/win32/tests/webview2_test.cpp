/*
 * Checks the simulated WebView2 objects: their reference counts, the flag for browser accelerator
 * keys, and planned faults. The flag is reached by going from controller to web view to settings
 * to the settings3 interface, and each step hands out a reference that the caller must release.
 * The fixture creates one controller per test and expects no live references at the end.
 */
#include "win32/webview2.h"

#include <gtest/gtest.h>

#include "win32/testing/webview2.h"

namespace {

using win32sim::WebView2Call;

class WebView2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    win32sim::reset_webview2();
    ASSERT_EQ(CreateCoreWebView2Controller(&controller_), S_OK);
  }
  void TearDown() override {
    // A test that releases the controller itself sets the pointer to null, so it is not released
    // twice.
    if (controller_ != nullptr) controller_->Release();
    win32sim::reset_webview2();
    EXPECT_EQ(win32sim::webview2_live_references(), 0);
  }

  // Sets the flag through the three counted steps, releasing each reference it took.
  HRESULT set_accelerators(BOOL enabled) {
    ICoreWebView2* web_view = nullptr;
    HRESULT hr = controller_->get_CoreWebView2(&web_view);
    // A call can succeed and still give a null pointer; that becomes E_POINTER, so the caller sees
    // a failure and nothing null is used.
    if (FAILED(hr) || web_view == nullptr) return FAILED(hr) ? hr : E_POINTER;
    ICoreWebView2Settings* settings = nullptr;
    hr = web_view->get_Settings(&settings);
    // Released before the result is checked, so the early return below leaves no reference behind.
    // The settings stay alive through their own reference.
    web_view->Release();
    if (FAILED(hr) || settings == nullptr) return FAILED(hr) ? hr : E_POINTER;
    ICoreWebView2Settings3* settings3 = nullptr;
    hr = settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(&settings3));
    settings->Release();
    if (FAILED(hr) || settings3 == nullptr) return FAILED(hr) ? hr : E_POINTER;
    hr = settings3->put_AreBrowserAcceleratorKeysEnabled(enabled);
    settings3->Release();
    return hr;
  }

  ICoreWebView2Controller* controller_ = nullptr;
};

TEST_F(WebView2Test, NewControllerHasOneReferenceAndAcceleratorsOn) {
  EXPECT_EQ(win32sim::webview2_live_references(), 1);
  EXPECT_TRUE(win32sim::browser_accelerator_keys_enabled(controller_));
}

TEST_F(WebView2Test, EachHandedOutObjectIsCountedUntilReleased) {
  ICoreWebView2* web_view = nullptr;
  ASSERT_EQ(controller_->get_CoreWebView2(&web_view), S_OK);
  ICoreWebView2Settings* settings = nullptr;
  ASSERT_EQ(web_view->get_Settings(&settings), S_OK);
  // One each for the controller, the web view and the settings.
  EXPECT_EQ(win32sim::webview2_live_references(), 3);

  // The settings outlive the controller and web view while referenced.
  controller_->Release();
  controller_ = nullptr;
  web_view->Release();
  EXPECT_EQ(win32sim::webview2_live_references(), 1);
  BOOL enabled = FALSE;
  ICoreWebView2Settings3* settings3 = nullptr;
  ASSERT_EQ(
      settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(&settings3)),
      S_OK);
  ASSERT_EQ(settings3->get_AreBrowserAcceleratorKeysEnabled(&enabled), S_OK);
  EXPECT_EQ(enabled, TRUE);
  // Both pointers count on the same object: letting go of settings3 leaves 1, and letting go of
  // settings leaves 0.
  EXPECT_EQ(settings3->Release(), 1u);
  EXPECT_EQ(settings->Release(), 0u);
}

TEST_F(WebView2Test, PutChangesTheFlag) {
  ASSERT_EQ(set_accelerators(FALSE), S_OK);
  EXPECT_FALSE(win32sim::browser_accelerator_keys_enabled(controller_));
  EXPECT_EQ(win32sim::webview2_live_references(), 1);
}

TEST_F(WebView2Test, UnknownInterfaceIsRefused) {
  ICoreWebView2Settings3* settings3 = nullptr;
  // The controller does not offer the settings interface; the refusal hands out nothing, so the
  // count stays at 1.
  EXPECT_EQ(
      controller_->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(&settings3)),
      E_NOINTERFACE);
  EXPECT_EQ(settings3, nullptr);
  EXPECT_EQ(win32sim::webview2_live_references(), 1);
}

TEST_F(WebView2Test, PlannedFaultsHitOnceEach) {
  // The top bit is set, so FAILED() holds and set_accelerators stops at the step that returns it.
  // The cast is needed because HRESULT is signed.
  constexpr HRESULT kError = static_cast<HRESULT>(0x80070005u);
  for (WebView2Call call :
       {WebView2Call::GetCoreWebView2, WebView2Call::GetSettings, WebView2Call::QueryInterface,
        WebView2Call::PutAreBrowserAcceleratorKeysEnabled}) {
    SCOPED_TRACE(static_cast<int>(call));
    win32sim::fail_next_webview2_call(call, kError);
    EXPECT_EQ(set_accelerators(FALSE), kError);
    EXPECT_TRUE(win32sim::browser_accelerator_keys_enabled(controller_));
    // Back to the controller's own reference, whichever step failed.
    EXPECT_EQ(win32sim::webview2_live_references(), 1);

    win32sim::null_next_webview2_call(call);
    bool is_put = call == WebView2Call::PutAreBrowserAcceleratorKeysEnabled;
    // The three getters succeed with a null pointer, which set_accelerators turns into E_POINTER.
    // The put has no pointer to give back, so it reports S_OK yet leaves the flag as it was.
    EXPECT_EQ(set_accelerators(FALSE), is_put ? S_OK : E_POINTER);
    EXPECT_TRUE(win32sim::browser_accelerator_keys_enabled(controller_));

    // Setting TRUE runs through all the steps without changing the flag, so the next round starts
    // from the same state.
    ASSERT_EQ(set_accelerators(TRUE), S_OK);  // the plan was used up
    EXPECT_EQ(win32sim::webview2_live_references(), 1);
  }
}

}  // namespace
