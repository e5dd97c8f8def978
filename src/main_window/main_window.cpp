/*
 * Describes the main window, brings it to the front, answers window events and turns off the
 * browser's accelerator keys through a chain of COM calls. Failures end in the log and are not
 * returned to the caller. In the COM part each object comes from the one before it, so the chain
 * stops at the first step that yields nothing, and owning pointers release what was obtained up to
 * there.
 */
#include "main_window/main_window.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "core/log/log.h"
#include "logging/logging.h"
#include "win32/webview2.h"

namespace noru {
namespace {

// unique_ptr does not call its deleter for a null pointer, so Release is never called on one.
struct ComRelease {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <class T>
using ComRef = std::unique_ptr<T, ComRelease>;

// Why a step yielded nothing, or an empty string when it yielded `object`.
std::string step_failure(std::string_view call, HRESULT hr, const void* object) {
  // The cast prints the code as its usual eight hex digits, for example 0x80004005, where a signed
  // HRESULT would come out negative.
  if (FAILED(hr))
    return fmt::format("{} failed with HRESULT 0x{:08X}", call, static_cast<std::uint32_t>(hr));
  if (!object) return fmt::format("{} returned no object", call);
  return {};
}

void log_step(Status status, std::string_view format_text) {
  // The format arrives as a run-time string, which fmt accepts only through fmt::runtime; it needs
  // one placeholder for the message.
  if (!status) NORU_ERROR(kAppLogTarget, fmt::runtime(format_text), status.error().message);
}

}  // namespace

shell::WindowOptions main_window_options(
    const std::optional<std::filesystem::path>& portable_data_dir) {
  shell::WindowOptions options{.label = kMainWindowLabel,
                               .url = "/",
                               .title = "Noru",
                               .inner_size = shell::LogicalSize{720, 600},
                               .min_inner_size = shell::LogicalSize{720, 600},
                               .resizable = true,
                               .maximizable = true,
                               .visible = false};
  if (portable_data_dir) options.data_directory = *portable_data_dir / "webview";
  return options;
}

void show_main_window(const shell::AppHandle& app) {
  auto window = app.get_webview_window(kMainWindowLabel);
  if (!window) {
    NORU_ERROR(kAppLogTarget, "Main window not found. Webview labels: {}", app.webview_windows());
    return;
  }
  // Focus is asked for last, after the window has been restored and shown.
  log_step(window->unminimize(), "Failed to unminimize webview window: {}");
  log_step(window->show(), "Failed to show webview window: {}");
  log_step(window->set_focus(), "Failed to focus webview window: {}");
}

void handle_window_event(const shell::AppHandle& app, const shell::WebviewWindow& window,
                         const shell::WindowEvent& event, const TraySync& tray_sync) {
  switch (event.kind()) {
    case shell::WindowEvent::Kind::CloseRequested:
      // The close is cancelled before the hide is tried, so a failing hide cannot let the window
      // be destroyed.
      event.prevent_close();
      (void)window.hide();  // a window that cannot hide stays open, without a log line
      return;
    case shell::WindowEvent::Kind::ThemeChanged:
      NORU_INFO(kAppLogTarget, "Theme changed to: {}",
                event.theme() == shell::Theme::Dark ? "Dark" : "Light");
      tray_sync(app);
      return;
    default: return;
  }
}

void disable_browser_accelerators(ICoreWebView2Controller* controller) {
  auto warn = [](const std::string& why) {
    NORU_WARN(kAppLogTarget, "Failed to disable WebView2 browser accelerators: {}", why);
  };
  if (!controller) return warn("the window has no web view controller");
  // The caller keeps its own reference. The owner below releases one on every return, so one is
  // added for it first; without this the caller's reference would be used up.
  controller->AddRef();
  ComRef<ICoreWebView2Controller> own(controller);

  ICoreWebView2* raw_webview = nullptr;
  HRESULT hr = own->get_CoreWebView2(&raw_webview);
  // The pointer is adopted only after success, so nothing is released that a failed call did not
  // hand out.
  ComRef<ICoreWebView2> webview(SUCCEEDED(hr) ? raw_webview : nullptr);
  // S_OK with a null object also counts as a failure, since the next step would call through that
  // pointer.
  if (auto why = step_failure("get_CoreWebView2", hr, webview.get()); !why.empty())
    return warn(why);

  ICoreWebView2Settings* raw_settings = nullptr;
  hr = webview->get_Settings(&raw_settings);
  ComRef<ICoreWebView2Settings> settings(SUCCEEDED(hr) ? raw_settings : nullptr);
  if (auto why = step_failure("get_Settings", hr, settings.get()); !why.empty()) return warn(why);

  void* raw_settings3 = nullptr;
  // The accelerator switch belongs to the Settings3 interface and not to the base settings, and
  // QueryInterface adds a reference that needs an owner of its own.
  hr = settings->QueryInterface(IID_ICoreWebView2Settings3, &raw_settings3);
  ComRef<ICoreWebView2Settings3> settings3(
      SUCCEEDED(hr) ? static_cast<ICoreWebView2Settings3*>(raw_settings3) : nullptr);
  if (auto why = step_failure("QueryInterface(ICoreWebView2Settings3)", hr, settings3.get());
      !why.empty())
    return warn(why);

  hr = settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  // Here step_failure takes its first branch, so the null object is never looked at.
  if (FAILED(hr)) warn(step_failure("put_AreBrowserAcceleratorKeysEnabled", hr, nullptr));
}

}  // namespace noru
