#pragma once
// The shared heart of an application, behind App and every AppHandle.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "shell/acl.h"
#include "shell/assets.h"
#include "shell/browser/window_core.h"
#include "shell/browser/window_host.h"
#include "shell/builder.h"
#include "shell/core/app_context.h"
#include "shell/core/desktop.h"
#include "shell/core/store_registry.h"
#include "shell/ipc.h"
#include "shell/plugin.h"
#include "shell/web/page_server.h"

namespace noru::shell {

namespace detail {
struct EmitTap;
}

struct Builder::Config {
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states;
  std::function<Status(AppHandle&)> setup;
  Clock* clock = &system_clock();
  ThreadFactory* threads = &default_thread_factory();
  const Environment* env = &process_environment();
  RuntimeOptions runtime;
  std::shared_ptr<WindowDelivery> windows;
  Result<std::filesystem::path> app_data_dir{tl::unexpect,
                                             Error{ErrorKind::NotFound, "unknown path"}};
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

// The emitter's window delivery: the page server once it runs, nowhere before.
class ServerDelivery final : public WindowDelivery {
 public:
  void attach(std::shared_ptr<WindowDelivery> target);
  Status deliver(const std::optional<std::string>& label, const Event& event) override;

 private:
  Guarded<std::shared_ptr<WindowDelivery>> target_;
};

struct AppCore final : AppContext, BrowserContext, std::enable_shared_from_this<AppCore> {
  explicit AppCore(Builder::Config& config);
  ~AppCore() override;

  AppHandle handle() override { return AppHandle(shared_from_this()); }
  std::shared_ptr<BrowserContext> context() override { return shared_from_this(); }

  // AppContext, behind every AppHandle.
  void exit(int code) override;
  Status post_main(std::function<void()> task) override;
  ManagedState& managed_state() override { return state; }
  Runtime& app_runtime() override { return runtime; }
  Emitter& events() override { return emitter; }
  Clock& app_clock() override { return clock; }
  Result<std::shared_ptr<Store>> open_store(const std::filesystem::path& path) override {
    return stores.open(path);
  }
  Result<WebviewWindow> build_window(WindowOptions options) override {
    return detail::build_window(*this, std::move(options));
  }
  std::optional<WebviewWindow> find_window(std::string_view label) override {
    return detail::find_window(*this, label);
  }
  std::vector<std::string> window_labels() override { return detail::window_labels(*this); }
  const ShellPaths& shell_paths() const override { return paths; }
  Desktop& desktop() override { return desktop_; }
  bool is_main_thread() const override { return main_thread_.load() == std::this_thread::get_id(); }
  // The calling thread runs the main-thread queue from now on.
  void claim_main_thread() { main_thread_.store(std::this_thread::get_id()); }

  std::optional<int> exit_code();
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

 private:
  // The plugins' set-up in order, then the set-up hook; an exit asked for on the way ends it.
  void run_setup(const std::function<Status(AppHandle&)>& hook);

  std::function<Status(AppHandle&)> setup_;
  Desktop desktop_;
  std::atomic<std::thread::id> main_thread_{};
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
