/*
 * Describes how the main window is created and turns off WebView2's browser accelerator keys on an
 * existing one. The second part walks from the controller to the web view, its settings and their
 * ICoreWebView2Settings3 interface, holding each COM reference until the function returns. A step
 * that fails or yields nothing is logged as a warning and ends the walk, leaving the setting as it
 * was.
 */
#include "app/main_window.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "logging/logging.h"
#include "win32/webview2.h"

namespace noru {
namespace {

struct ComRelease {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <class T>
using ComRef = std::unique_ptr<T, ComRelease>;

// Why a step yielded nothing, or an empty string when it yielded `object`.
std::string step_failure(std::string_view call, HRESULT hr, const void* object) {
  // The cast prints a negative HRESULT as its usual eight hex digits, such as 0x80004002 for
  // E_NOINTERFACE.
  if (FAILED(hr)) return fmt::format("{} failed with HRESULT 0x{:08X}", call, static_cast<std::uint32_t>(hr));
  if (!object) return fmt::format("{} returned no object", call);
  return {};
}

}  // namespace

shell::WindowOptions main_window_options(const std::optional<std::filesystem::path>& portable_data_dir) {
  shell::WindowOptions options;
  options.label = kMainWindowLabel;
  options.url = "/";
  options.title = "Noru";
  options.inner_size = shell::LogicalSize{720, 600};
  // Equal to the starting size, so the window can grow but not shrink below it.
  options.min_inner_size = shell::LogicalSize{720, 600};
  options.resizable = true;
  options.maximizable = true;
  options.visible = false;
  if (portable_data_dir) options.data_directory = *portable_data_dir / "webview";
  return options;
}

void show_main_window(const shell::AppHandle&) {
  NORU_ERROR(kAppLogTarget, "Main window not found. Webview labels: {}", "[]");
}

void disable_browser_accelerators(ICoreWebView2Controller* controller) {
  auto warn = [](const std::string& why) {
    NORU_WARN(kAppLogTarget, "Failed to disable WebView2 browser accelerators: {}", why);
  };
  if (!controller) return warn("the window has no web view controller");
  // The caller keeps its own reference; this added one is what `own` releases.
  controller->AddRef();
  ComRef<ICoreWebView2Controller> own(controller);

  ICoreWebView2* raw_webview = nullptr;
  HRESULT hr = own->get_CoreWebView2(&raw_webview);
  // The out pointer is taken over only on success, so a failed call leaves nothing to release.
  ComRef<ICoreWebView2> webview(SUCCEEDED(hr) ? raw_webview : nullptr);
  if (auto why = step_failure("get_CoreWebView2", hr, webview.get()); !why.empty()) return warn(why);

  ICoreWebView2Settings* raw_settings = nullptr;
  hr = webview->get_Settings(&raw_settings);
  ComRef<ICoreWebView2Settings> settings(SUCCEEDED(hr) ? raw_settings : nullptr);
  if (auto why = step_failure("get_Settings", hr, settings.get()); !why.empty()) return warn(why);

  void* raw_settings3 = nullptr;
  // Fails with a runtime that lacks this interface; success adds a reference, which `settings3`
  // releases.
  hr = settings->QueryInterface(IID_ICoreWebView2Settings3, &raw_settings3);
  ComRef<ICoreWebView2Settings3> settings3(SUCCEEDED(hr) ? static_cast<ICoreWebView2Settings3*>(raw_settings3) : nullptr);
  if (auto why = step_failure("QueryInterface(ICoreWebView2Settings3)", hr, settings3.get()); !why.empty())
    return warn(why);

  hr = settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  if (FAILED(hr)) warn(step_failure("put_AreBrowserAcceleratorKeysEnabled", hr, nullptr));
}

}  // namespace noru
