#pragma once
// Control of the simulated WebView2 objects, for tests only. Product code never includes this.
// A controller's web view and settings live as long as any reference to any of them does; the
// accelerator keys start enabled, as in a new web view.

#include "win32/webview2.h"

namespace win32sim {

// The calls a test can make go wrong. QueryInterface is that of any simulated object.
enum class WebView2Call {
  GetCoreWebView2,
  GetSettings,
  QueryInterface,
  PutAreBrowserAcceleratorKeysEnabled,
};

// The next `call` returns `error` and hands out nothing; once, then it works again.
void fail_next_webview2_call(WebView2Call call, HRESULT error);
// The next `call` returns S_OK but hands out a null object; once. A put has nothing to hand
// out: it then returns S_OK and changes nothing.
void null_next_webview2_call(WebView2Call call);

// Whether the browser's accelerator keys are enabled in `controller`'s web view. The
// controller must still be referenced.
bool browser_accelerator_keys_enabled(ICoreWebView2Controller* controller);

// References held on all simulated WebView2 objects together (0 when none is alive).
long webview2_live_references();

// Drops the planned failures. Live objects stay as they are.
void reset_webview2();

}  // namespace win32sim
