/*
 * Builds an application from a Builder's settings, runs its main-thread loop and takes it apart
 * again. Builder::build() creates the core, then starts the page server if there are assets, then
 * the runtime; App::run() executes queued tasks until an exit code is set. Other threads reach the
 * main thread only through post_main() and exit(), which share one mutex and condition variable
 * with the loop. Plugin and application set-up run as an ordinary task at the head of that queue.
 * Every way out, including a failed build, passes through shutdown(), whose order matters.
 */
#include "shell/builder.h"

#include <exception>

#include "app_core.h"
#include "core/error/panic.h"
#include "core/log/log.h"
#include "shell/browser/routing.h"
#include "shell/core/emit_tap.h"

namespace noru::shell {
namespace detail {

namespace {
constexpr OnPoison kDeliveryPoison =
    OnPoison::warn(kTarget, "event delivery lock was poisoned, recovering");

// Drops the error: a folder that couldn't be determined is simply missing from the scopes and
// doesn't stop the build.
std::optional<std::filesystem::path> known(const Result<std::filesystem::path>& dir) {
  return dir ? std::optional(*dir) : std::nullopt;
}
}  // namespace

void ServerDelivery::attach(std::shared_ptr<WindowDelivery> target) {
  target_.with([&](std::shared_ptr<WindowDelivery>& t) { t = std::move(target); }, kDeliveryPoison);
}

// Copies the pointer under the lock and delivers outside it, so a slow delivery blocks nobody and
// the target stays alive meanwhile. Before attach() an event counts as delivered and goes nowhere.
Status ServerDelivery::deliver(const std::optional<std::string>& label, const Event& event) {
  auto target = target_.with([](std::shared_ptr<WindowDelivery>& t) { return t; }, kDeliveryPoison);
  return target ? target->deliver(label, event) : Status{};
}

// Moves handlers, plugins and set-up out of `config`, so a configuration serves for one core.
// Clock and thread factory are kept by reference and must outlive it. Without an authority the
// grant table is empty. A window delivery set on the builder takes the place of `server_delivery`
// in the emitter.
AppCore::AppCore(Builder::Config& config)
    : BrowserContext(
          config.paths,
          ScopeFolders{known(config.paths.resource_dir), known(config.paths.app_data_dir)},
          std::move(config.plugins), std::move(config.window_handler),
          std::move(config.invoke_handler),
          config.authority ? std::move(config.authority)
                           : std::make_shared<const Authority>(GrantTable{}),
          config.make_host ? std::move(*config.make_host)
                           : browser_host_factory(config.paths, *config.threads, *config.env)),
      clock(*config.clock),
      runtime(*config.clock, *config.threads, config.runtime),
      emitter(runtime, config.windows ? config.windows : server_delivery),
      stores(runtime, *config.clock, config.app_data_dir),
      setup_(std::move(config.setup)) {
  for (auto& [type, value] : config.states) state.insert(type, std::move(value));
  set_emit_tap(emitter, config.tap);
  windows.set_headless(config.is_headless);
}

AppCore::~AppCore() { shutdown(); }

void AppCore::exit(int code) {
  {
    std::lock_guard<std::mutex> lock(main_mutex_);
    // The first code wins: exit(1) followed by exit(0) leaves 1.
    if (!exit_code_) exit_code_ = code;
  }
  main_cv_.notify_all();
}

std::optional<int> AppCore::exit_code() {
  std::lock_guard<std::mutex> lock(main_mutex_);
  return exit_code_;
}

Status AppCore::post_main(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(main_mutex_);
    // Checked under the lock exit() takes, so no task can slip into the queue after the exit code
    // is set.
    if (exit_code_) return fail(ErrorKind::Unavailable, "the event loop has exited");
    main_queue_.push_back(std::move(task));
  }
  main_cv_.notify_all();
  return {};
}

bool AppCore::begin_loop() {
  std::lock_guard<std::mutex> lock(main_mutex_);
  if (is_loop_started_) return false;
  is_loop_started_ = true;
  bool has_setup = setup_ != nullptr;
  for (const Plugin& plugin : plugins) has_setup = has_setup || plugin.setup != nullptr;
  // Goes to the front, so tasks posted before the loop began still run after set-up. It is queued
  // rather than called because run_setup() may call exit(), which takes the mutex held here. A
  // plain `this` avoids a core that keeps itself alive through its own queue.
  if (has_setup) main_queue_.push_front([this, hook = std::move(setup_)] { run_setup(hook); });
  return true;
}

std::optional<std::function<void()>> AppCore::next_main_task(bool wait) {
  std::unique_lock<std::mutex> lock(main_mutex_);
  if (wait) main_cv_.wait(lock, [&] { return exit_code_ || !main_queue_.empty(); });
  // Exit beats waiting work: if the first of three queued tasks calls exit(0), the other two never
  // run. The lock is released before the caller runs the task, which may therefore post more.
  if (exit_code_ || main_queue_.empty()) return std::nullopt;
  auto task = std::move(main_queue_.front());
  main_queue_.pop_front();
  return task;
}

void AppCore::run_setup(const std::function<Status(AppHandle&)>& hook) {
  AppHandle handle(shared_from_this());
  for (const Plugin& plugin : plugins) {
    if (!plugin.setup) continue;
    Status status;
    // A panic becomes a failed status, so both kinds of failure take the path below: log, exit
    // code 1, and no further set-up.
    if (auto what = catch_panic([&] { status = plugin.setup(handle); }))
      status = fail(ErrorKind::Internal, "panicked: {}", *what);
    if (!status) {
      NORU_ERROR(kTarget, "set-up of plugin `{}` failed: {}", plugin.identifier,
                 status.error().message);
      exit(1);
      return;
    }
    // A plugin may end the application here: a second launch hands over and leaves.
    if (exit_code()) return;
  }
  if (!hook) return;
  Status status;
  if (auto what = catch_panic([&] { status = hook(handle); }))
    status = fail(ErrorKind::Internal, "set-up hook panicked: {}", *what);
  if (status) return;
  NORU_ERROR(kTarget, "set-up failed: {}", status.error().message);
  exit(1);
}

void AppCore::shutdown() {
  // The browsers end with their windows; the server goes before the runtime its calls use.
  for (auto& window : windows.remove_all()) close_for_good(*window);
  if (server) server->stop();
  runtime.stop();
  emitter.clear();
  // Tasks are destroyed after the lock is released, since what they captured may call back into
  // functions that take the same mutex.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(main_mutex_);
    dropped.swap(main_queue_);
    setup_ = nullptr;
  }
  dropped.clear();
  desktop_.clear();
  state.clear();
  stores.close();  // last: a dropped state may still have changed a store
}

void run_main_task(const std::function<void()>& task) {
  if (auto what = catch_panic(task)) NORU_ERROR(kTarget, "main-thread task panicked: {}", *what);
}

}  // namespace detail

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;

App& App::operator=(App&& other) noexcept {
  // Without this check, assigning an App to itself would shut it down.
  if (this != &other) {
    if (core_) core_->shutdown();
    core_ = std::move(other.core_);
  }
  return *this;
}

App::~App() {
  // Shuts down explicitly instead of relying on the core's destructor: queued tasks, listeners and
  // state may hold handles that keep the core alive until they are dropped.
  if (core_) core_->shutdown();
}

int App::run() {
  detail::AppCore& core = *core_;
  if (!core.begin_loop()) {
    NORU_ERROR(detail::kTarget, "App::run called a second time");
    return 1;
  }
  // Comes after begin_loop(), so a refused second call from another thread doesn't take over the
  // main-thread role.
  core.claim_main_thread();
  while (auto task = core.next_main_task(/*wait=*/true)) detail::run_main_task(*task);
  // The App may outlive run(), so changed stores are saved now and not only at shutdown.
  core.stores.save_changed();
  return core.exit_code().value_or(0);
}

AppHandle App::handle() const { return AppHandle(core_); }

Builder::Builder() : config_(std::make_unique<Config>()) {}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

// The first value of a type stays; later ones are dropped without an error.
void Builder::add_state(std::type_index type, std::shared_ptr<void> value) {
  for (const auto& entry : config_->states) {
    if (entry.first == type) return;
  }
  config_->states.emplace_back(type, std::move(value));
}

Builder& Builder::setup(std::function<Status(AppHandle&)> hook) {
  config_->setup = std::move(hook);
  return *this;
}

// Only the address is kept, so the clock must outlive the application as well as the builder.
Builder& Builder::clock(Clock& clock) {
  config_->clock = &clock;
  return *this;
}

Builder& Builder::thread_factory(ThreadFactory& threads) {
  config_->threads = &threads;
  return *this;
}

Builder& Builder::environment(const Environment& env) {
  config_->env = &env;
  return *this;
}

Builder& Builder::runtime_threads(std::size_t workers, std::size_t blocking) {
  config_->runtime.worker_threads = workers;
  config_->runtime.blocking_threads = blocking;
  return *this;
}

Builder& Builder::window_delivery(std::shared_ptr<WindowDelivery> windows) {
  config_->windows = std::move(windows);
  return *this;
}

Builder& Builder::app_data_dir(Result<std::filesystem::path> dir) {
  config_->app_data_dir = std::move(dir);
  return *this;
}

// Also replaces the folder set by app_data_dir(), so call that one afterwards to differ. It then
// affects only the stores; the scopes keep using the folder given here.
Builder& Builder::paths(ShellPaths paths) {
  config_->app_data_dir = paths.app_data_dir;
  config_->paths = std::move(paths);
  return *this;
}

// The first plugin with an identifier wins, and the order of adding is the order of set-up.
Builder& Builder::plugin(Plugin plugin) {
  for (const Plugin& added : config_->plugins) {
    if (added.identifier == plugin.identifier) return *this;
  }
  config_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  config_->window_handler = std::move(handler);
  return *this;
}

Builder& Builder::invoke_handler(std::function<bool(CommandCall)> handler) {
  config_->invoke_handler = std::move(handler);
  return *this;
}

Builder& Builder::authority(std::shared_ptr<const Authority> authority) {
  config_->authority = std::move(authority);
  return *this;
}

Builder& Builder::assets(std::function<std::optional<Asset>(std::string_view path)> resolver,
                         std::string content_security_policy) {
  config_->assets = std::move(resolver);
  config_->content_security_policy = std::move(content_security_policy);
  return *this;
}

// Works once per builder, since the settings are moved out on the way. An empty asset resolver
// means no page server.
Result<App> Builder::build() {
  auto core = std::make_shared<detail::AppCore>(*config_);
  if (config_->assets) {
    auto options = detail::page_server_options(core, std::move(config_->assets),
                                               std::move(config_->content_security_policy));
    auto server = config_->start_server(std::move(options), *config_->threads);
    if (!server) {
      core->shutdown();
      return tl::unexpected(std::move(server.error()).wrapped("could not start the page server"));
    }
    core->server = std::move(*server);
    // A start function may succeed with no server, for which nothing is attached.
    if (core->server) core->server_delivery->attach(core->server);
  }
  if (auto started = core->runtime.start(); !started) {
    core->shutdown();
    return tl::unexpected(std::move(started.error()).wrapped("could not start the async runtime"));
  }
  return App(std::move(core));
}

}  // namespace noru::shell
