#pragma once
// The application: a Builder collects managed state, the set-up hook and the platform
// services; App::run drives the main-thread event loop; AppHandle reaches it all from any
// thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "core/clock/clock.h"
#include "core/error/error.h"
#include "core/thread/thread.h"
#include "shell/emitter.h"
#include "shell/managed_state.h"
#include "shell/monitor.h"
#include "shell/runtime.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace noru {
class Environment;
}

namespace noru::shell {

namespace detail {
struct AppCore;
class AppContext;
struct MenuAccess;
}  // namespace detail
namespace testing {
class Control;
struct HandleAccess;
}  // namespace testing
class Store;
class Authority;
struct Asset;
struct CommandCall;
struct Plugin;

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

// The built application. Use from the main thread. Destroying it stops the runtime, drops the
// listeners and the managed state, then saves every store with unsaved changes.
class App {
 public:
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  // Runs the set-up hook, then the main-thread queue until exit is requested; returns the
  // exit code, after saving every store with unsaved changes. A failed set-up hook is logged
  // and ends the loop with status 1. Once only.
  int run();
  AppHandle handle() const;

 private:
  friend class Builder;
  friend class testing::Control;
  explicit App(std::shared_ptr<detail::AppCore> core);

  std::shared_ptr<detail::AppCore> core_;
};

class Builder {
 public:
  Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;
  ~Builder();

  // As ManagedState::manage: a second instance of the same type is ignored.
  template <class T>
  Builder& manage(T value) {
    return manage<T>(std::make_shared<T>(std::move(value)));
  }
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    add_state(typeid(T), std::move(value));
    return *this;
  }

  // Runs once on the main thread when the loop is ready, before any queued task.
  Builder& setup(std::function<Status(AppHandle&)> hook);
  // The services the application uses; both must outlive the App. Default: the real ones.
  Builder& clock(Clock& clock);
  Builder& thread_factory(ThreadFactory& threads);
  // What the shell reads of the environment (where a browser is); it must outlive the App.
  // Default: the process environment.
  Builder& environment(const Environment& env);
  Builder& runtime_threads(std::size_t workers, std::size_t blocking);
  Builder& window_delivery(std::shared_ptr<WindowDelivery> windows);
  // The folder that relative store paths resolve against, as the application found it; an
  // error makes opening them fail. Default: NotFound "unknown path".
  Builder& app_data_dir(Result<std::filesystem::path> dir);
  // All the folders at once (replaces app_data_dir).
  Builder& paths(ShellPaths paths);

  // Plugins, kept in the order added; the first of an identifier wins.
  Builder& plugin(Plugin plugin);
  Builder& on_window_event(WindowEventHandler handler);
  // The program's commands: every call whose name is not a shell operation.
  Builder& invoke_handler(std::function<bool(CommandCall)> handler);
  // Grants for shell and plugin operations. Default: none, every operation is refused.
  Builder& authority(std::shared_ptr<const Authority> authority);
  // What the page server serves, and the content-security policy it sends with every page.
  Builder& assets(std::function<std::optional<Asset>(std::string_view path)> resolver,
                  std::string content_security_policy);

  // Starts the runtime; fails when one of its threads cannot start.
  Result<App> build();

  struct Config;

 private:
  friend class testing::Control;
  friend struct testing::HandleAccess;
  void add_state(std::type_index type, std::shared_ptr<void> value);

  std::unique_ptr<Config> config_;
};

}  // namespace noru::shell
