#pragma once
// The application's builder: a Builder collects managed state, the set-up hook, the plugins
// and the platform services; App::run drives the main-thread event loop. What runs inside it
// holds an AppHandle (shell/app_handle.h).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "core/clock/clock.h"
#include "core/error/error.h"
#include "core/thread/thread.h"
#include "shell/app_handle.h"
#include "shell/emitter.h"
#include "shell/window.h"

namespace noru {
class Environment;
}

namespace noru::shell {

namespace detail {
struct AppCore;
}  // namespace detail
namespace testing {
class Control;
struct HandleAccess;
}  // namespace testing
class Authority;
struct Asset;
struct CommandCall;
struct Plugin;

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
