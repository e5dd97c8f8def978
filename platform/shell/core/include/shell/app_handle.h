#pragma once
// The application handle: what a command, a plugin or the set-up hook holds at run time to
// reach managed state, the runtime, events, stores, windows and the tray from any thread. The
// builder (shell/builder.h) makes the application it stands for.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock/clock.h"
#include "core/error/error.h"
#include "shell/emitter.h"
#include "shell/managed_state.h"
#include "shell/monitor.h"
#include "shell/runtime.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace noru::shell {

namespace detail {
struct AppCore;
class AppContext;
struct MenuAccess;
}  // namespace detail
namespace testing {
struct HandleAccess;
}  // namespace testing
class App;
class Store;

// The folders the application resolved (portable mode included), handed to the shell as values.
struct ShellPaths {
  Result<std::filesystem::path> app_data_dir = fail(ErrorKind::NotFound, "unknown path");
  Result<std::filesystem::path> app_local_data_dir = fail(ErrorKind::NotFound, "unknown path");
  Result<std::filesystem::path> app_log_dir = fail(ErrorKind::NotFound, "unknown path");
  Result<std::filesystem::path> resource_dir = fail(ErrorKind::NotFound, "unknown path");
  // The only folder local-file URLs serve from.
  std::optional<std::filesystem::path> recordings_dir;
  // Browser profiles: `<webview_data_dir>/<label>/`.
  std::optional<std::filesystem::path> webview_data_dir;
  // That folder and each profile in it are made owner-only: true for a per-user folder,
  // false for one whose mode is the user's own choice (the portable Data folder).
  bool is_webview_data_private = false;
};

// `relative` under `paths.resource_dir`. Refuses an absolute path and any `..` step, so a
// resource never names a file outside the folder.
Result<std::filesystem::path> resolve_resource(const ShellPaths& paths, std::string_view relative);

// Where the page server writes dropped files: `<app_local_data_dir>/drops/`, when known.
inline std::optional<std::filesystem::path> drops_dir(const ShellPaths& paths) {
  if (!paths.app_local_data_dir) return std::nullopt;
  return *paths.app_local_data_dir / "drops";
}

// A cheap, copyable handle on the running application. Safe from any thread.
class AppHandle {
 public:
  // Ends the event loop: App::run returns `code`. The first request wins.
  void exit(int code) const;
  // Queues `task` for the main thread, also when called there. Unavailable once exit was
  // requested.
  Status run_on_main_thread(std::function<void()> task) const;
  // Whether the caller is on the thread that runs the event loop (in a test's manual mode, the
  // thread that last pumped it). False before the loop began.
  bool is_main_thread() const;

  template <class T>
  bool manage(T value) const {
    return managed().manage<T>(std::move(value));
  }
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return managed().manage<T>(std::move(value));
  }
  template <class T>
  T& state() const {
    return managed().state<T>();
  }
  template <class T>
  T* try_state() const {
    return managed().try_state<T>();
  }

  Runtime& runtime() const;
  Emitter& emitter() const;
  Clock& clock() const;

  // The key-value store for `path` (shell/store.h), the same object for every open of the same
  // resolved path: a relative path resolves against the application data folder, an absolute
  // one is used as is. Fails when the path cannot be resolved.
  Result<std::shared_ptr<Store>> open_store(const std::filesystem::path& path) const;

  // Windows. Building a window posts nothing: call it on the main thread (the set-up hook).
  Result<WebviewWindow> build_window(WindowOptions options) const;
  std::optional<WebviewWindow> get_webview_window(std::string_view label) const;
  std::vector<std::string> webview_windows() const;  // labels, in creation order

  // The tray icon: at most one per application; a second build fails. Call on the main thread.
  Result<TrayIcon> build_tray(TrayIconOptions options) const;
  std::optional<TrayIcon> tray() const;  // none until built

  // The displays, as the platform reports them; there may be none, and no primary one.
  std::vector<Monitor> available_monitors() const;
  std::optional<Monitor> primary_monitor() const;

  const ShellPaths& paths() const;
  // A bundled file: `relative` (such as "resources/models/x.gguf") under the resource folder.
  Result<std::filesystem::path> resolve_resource(std::string_view relative) const;

 private:
  friend class App;
  friend struct detail::AppCore;
  friend struct testing::HandleAccess;
  friend struct detail::MenuAccess;
  explicit AppHandle(std::shared_ptr<detail::AppContext> core) : core_(std::move(core)) {}
  ManagedState& managed() const;

  std::shared_ptr<detail::AppContext> core_;
};

}  // namespace noru::shell
