#pragma once
// The shared heart of an application, behind App and every AppHandle.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "shell/acl.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "shell/ipc.h"
#include "shell/plugin.h"
#include "page_server.h"
#include "store_registry.h"
#include "window_core.h"

namespace noru::shell {

namespace detail {
struct EmitTap;
}

struct Builder::Config {
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states;
  std::function<Status(AppHandle&)> setup;
  Clock* clock = &system_clock();
  ThreadFactory* threads = &default_thread_factory();
  RuntimeOptions runtime;
  std::shared_ptr<WindowDelivery> windows;
  Result<std::filesystem::path> app_data_dir{tl::unexpect, Error{ErrorKind::NotFound, "unknown path"}};
  std::shared_ptr<detail::EmitTap> tap;  // the control API's recorder, when a test built it
  ShellPaths paths;
  std::vector<Plugin> plugins;
  WindowEventHandler window_handler;
  InvokeHandler invoke_handler;
  std::shared_ptr<const Authority> authority;
  AssetResolver assets;  // none: no page server
  std::string content_security_policy;
  bool is_headless = false;
  std::function<Result<std::shared_ptr<detail::PageServer>>(web::ServerOptions, ThreadFactory&)>
      start_server = detail::start_page_server;
  std::optional<detail::WindowHostFactory> make_host;  // none: the browser's
};

namespace detail {

inline constexpr std::string_view kTarget = "noru::shell";

// The emitter's window delivery: the page server once it runs, nowhere before.
class ServerDelivery final : public WindowDelivery {
 public:
  void attach(std::shared_ptr<WindowDelivery> target);
  Status deliver(const std::optional<std::string>& label, const Event& event) override;

 private:
  Guarded<std::shared_ptr<WindowDelivery>> target_;
};

struct AppCore : std::enable_shared_from_this<AppCore> {
  explicit AppCore(Builder::Config& config);
  ~AppCore();

  void exit(int code);
  AppHandle handle() { return AppHandle(shared_from_this()); }
  std::optional<int> exit_code();
  Status post_main(std::function<void()> task);
  // Queues the set-up hook ahead of everything; false when the loop had already begun.
  bool begin_loop();
  // The next main-thread task; none once exit was requested, or (without `wait`) when the
  // queue is empty.
  std::optional<std::function<void()>> next_main_task(bool wait);
  // Stops the runtime, then drops listeners, queued tasks and managed state, which may hold
  // handles on this core, and last saves and closes the stores. Idempotent.
  void shutdown();

  Clock& clock;
  ManagedState state;
  Runtime runtime;
  const std::shared_ptr<ServerDelivery> server_delivery = std::make_shared<ServerDelivery>();
  Emitter emitter;
  StoreRegistry stores;
  const ShellPaths paths;
  const ScopeFolders scope_folders;
  const std::vector<Plugin> plugins;
  const WindowEventHandler window_handler;
  const InvokeHandler invoke_handler;
  const std::shared_ptr<const Authority> authority;
  WindowRegistry windows;
  WindowHostFactory make_host;  // null hosts when headless
  // Set once by Builder::build before the runtime starts; the emitter delivers through it.
  std::shared_ptr<PageServer> server;

 private:
  // The plugins' set-up in order, then the set-up hook; an exit asked for on the way ends it.
  void run_setup(const std::function<Status(AppHandle&)>& hook);

  std::function<Status(AppHandle&)> setup_;
  // A plain mutex rather than a Guarded: the loop sleeps on it with a condition variable.
  std::mutex main_mutex_;
  std::condition_variable main_cv_;
  std::deque<std::function<void()>> main_queue_;
  std::optional<int> exit_code_;
  bool is_loop_started_ = false;
};

// Runs a main-thread task; an exception is logged and ends only that task.
void run_main_task(const std::function<void()>& task);

}  // namespace detail
}  // namespace noru::shell
