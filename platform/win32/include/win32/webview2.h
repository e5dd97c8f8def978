#pragma once
// The WebView2 interfaces the shell calls to switch off the browser's own accelerator keys
// (reload, find, print, ...) in its windows. On Windows this is the SDK's header; elsewhere it
// declares our own versions, backed by the simulation (win32/testing/webview2.h). Only what
// Noru calls is declared, so the simulated vtables are shorter than the SDK's.

#include "win32/windows.h"

#ifdef _WIN32

#include <WebView2.h>

#else

// The settings of one web view. Noru reads nothing through this version of the interface; it
// only asks it for ICoreWebView2Settings3.
struct ICoreWebView2Settings : IUnknown {};

struct ICoreWebView2Settings3 : ICoreWebView2Settings {
  virtual HRESULT STDMETHODCALLTYPE
  put_AreBrowserAcceleratorKeysEnabled(BOOL areBrowserAcceleratorKeysEnabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_AreBrowserAcceleratorKeysEnabled(BOOL* areBrowserAcceleratorKeysEnabled) = 0;
};

// The web view itself. get_Settings hands out a counted reference.
struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
};

// The host side of one web view. get_CoreWebView2 hands out a counted reference.
struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;
};

inline constexpr IID IID_ICoreWebView2Settings3 = {
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};

// A new controller with one reference, owned by the caller; it stands in, synchronously, for
// the environment's asynchronous controller creation, which only the simulation needs. Fails
// with E_POINTER when `out` is null.
HRESULT CreateCoreWebView2Controller(ICoreWebView2Controller** out);

#endif
