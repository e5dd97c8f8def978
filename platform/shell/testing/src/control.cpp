#include "shell/testing/control.h"

#include "app_core.h"
#include "shell/browser/routing.h"
#include "shell/browser/window_core.h"
#include "shell/core/emit_tap.h"
#include "shell/core/runtime_impl.h"

namespace noru::shell::testing {
namespace {
constexpr OnPoison kOnPoison = OnPoison::recover();  // a record for tests: always readable
}

Control::Control(Mode mode) : mode_(mode), tap_(std::make_shared<detail::EmitTap>()) {}

Control::~Control() = default;

Result<App> Control::build() {
  Builder builder;
  return build(builder);
}

Result<App> Control::build(Builder& builder) {
  Builder::Config& config = *builder.config_;
  config.clock = &clock_;
  config.threads = &threads_;
  config.runtime.is_manual = mode_ == Mode::Manual;
  config.tap = tap_;
  config.is_headless = is_headless_;
  if (make_host_) config.make_host = make_host_;
  auto app = builder.build();
  if (app) core_ = app->core_;
  return app;
}

std::vector<EmittedEvent> Control::emitted() const {
  return tap_->state.with([](detail::EmitTap::State& s) { return s.emitted; }, kOnPoison);
}

void Control::fail_next_emit(Error error) {
  tap_->state.with([&](detail::EmitTap::State& s) { s.fail_next = std::move(error); }, kOnPoison);
}

std::size_t Control::run_main_thread() {
  auto core = core_.lock();
  if (!core) return 0;
  core->begin_loop();
  std::size_t ran = 0;
  while (auto task = core->next_main_task(/*wait=*/false)) {
    detail::run_main_task(*task);
    ++ran;
  }
  return ran;
}

std::size_t Control::run_runtime() {
  auto core = core_.lock();
  return core ? core->runtime.impl().run_ready() : 0;
}

std::size_t Control::run_until_idle() {
  std::size_t total = 0;
  for (;;) {
    const std::size_t ran = run_main_thread() + run_runtime();
    if (ran == 0) return total;
    total += ran;
  }
}

std::optional<int> Control::exit_code() const {
  auto core = core_.lock();
  return core ? core->exit_code() : std::nullopt;
}

std::size_t Control::run_pending_saves() {
  auto core = core_.lock();
  return core ? core->stores.save_changed() : 0;
}

std::size_t Control::store_writes(const Store& store) const {
  return store.disk_.with([](const Store::Disk& disk) { return disk.writes; }, kOnPoison);
}

void Control::set_app_data_dir(Result<std::filesystem::path> dir) {
  if (auto core = core_.lock()) core->stores.set_app_data_dir(std::move(dir));
}

Result<std::shared_ptr<Store>> Control::open_store_from_bytes(const std::filesystem::path& path,
                                                              std::string_view bytes) {
  auto core = core_.lock();
  if (!core) return fail(ErrorKind::Unavailable, "no application was built");
  return core->stores.open_from_bytes(path, bytes);
}

std::optional<CallAnswer> Invoked::current() const {
  if (!slot) return answer;
  return slot->with([](std::optional<CallAnswer>& a) { return a; }, kOnPoison);
}

Invoked Control::invoke(std::string_view window, std::string_view name, CallBody body) {
  Invoked invoked;
  invoked.slot = std::make_shared<Guarded<std::optional<CallAnswer>>>();
  auto core = core_.lock();
  if (!core) {
    invoked.answer = tl::unexpected(nlohmann::json("no application was built"));
    return invoked;
  }
  ReplyChannel reply([slot = invoked.slot](CallAnswer answer) {
    slot->with([&](std::optional<CallAnswer>& a) { a = std::move(answer); }, kOnPoison);
  });
  detail::route_call(core, std::string(window), std::string(name), std::move(body),
                     std::move(reply));
  invoked.answer = invoked.current();
  invoked.answered_inside_dispatch = invoked.answer.has_value();
  return invoked;
}

std::vector<RegisteredPlugin> Control::plugins() const {
  std::vector<RegisteredPlugin> plugins;
  if (auto core = core_.lock()) {
    for (const Plugin& plugin : core->plugins)
      plugins.push_back({plugin.identifier, plugin.settings});
  }
  return plugins;
}

std::vector<std::type_index> Control::managed_types() const {
  auto core = core_.lock();
  return core ? core->state.types() : std::vector<std::type_index>{};
}

void Control::set_headless(bool headless) {
  is_headless_ = headless;
  if (auto core = core_.lock()) core->windows.set_headless(headless);
}

void Control::set_window_host_factory(WindowHostFactory factory) {
  make_host_ = std::move(factory);
}

std::optional<WindowSnapshot> Control::window_state(std::string_view label) const {
  auto core = core_.lock();
  if (!core) return std::nullopt;
  auto window = core->windows.find(label);
  if (!window) return std::nullopt;
  const Theme system = core->windows.system_theme();
  WindowSnapshot snapshot = window->state.with(
      [&](detail::WindowState& s) {
        WindowSnapshot w;
        w.is_visible = s.is_visible;
        w.is_minimized = s.is_minimized;
        w.is_focused = s.is_focused;
        w.theme = s.theme;
        w.effective_theme = s.theme.value_or(system);
        w.position = s.position;
        w.size = s.size;
        w.closes_prevented = s.closes_prevented;
        return w;
      },
      kOnPoison);
  snapshot.options = window->options;
  snapshot.has_host = window->host.with(
      [](std::unique_ptr<detail::WindowHost>& h) { return h != nullptr; }, kOnPoison);
  return snapshot;
}

void Control::fail_window_op(std::string_view label, std::string_view op, std::string text,
                             Times times) {
  if (auto core = core_.lock())
    core->windows.fail(std::string(label), std::string(op), std::move(text),
                       times == Times::Always);
}

bool Control::set_bridge_connected(std::string_view label, bool connected) {
  auto core = core_.lock();
  if (!core) return false;
  auto window = core->windows.find(label);
  if (!window) return false;
  window->state.with([&](detail::WindowState& s) { s.bridge_connected = connected; }, kOnPoison);
  return true;
}

Status Control::fire_window_event(std::string_view label, WindowEvent event) {
  auto core = core_.lock();
  if (!core) return fail(ErrorKind::Unavailable, "no application was built");
  auto window = core->windows.find(label);
  if (!window) return fail(ErrorKind::NotFound, "window not found");
  switch (event.kind()) {
    case WindowEvent::Kind::CloseRequested:
      detail::request_close(*core, window, /*by_user=*/true, std::move(event));
      break;
    case WindowEvent::Kind::Focused: detail::report_focus(*core, label, event.focused()); break;
    default: detail::post_window_event(*core, window, std::move(event));
  }
  return {};
}

bool Control::remove_window(std::string_view label) {
  auto core = core_.lock();
  if (!core) return false;
  auto window = core->windows.find(label);
  return window && detail::remove_window(*core, window);
}

void Control::set_system_theme(Theme theme) {
  auto core = core_.lock();
  if (!core) return;
  for (const auto& window : core->windows.set_system_theme(theme))
    detail::post_window_event(*core, window, WindowEvent::theme_changed(theme));
}

std::optional<std::string> Control::page_url(std::string_view label) const {
  auto core = core_.lock();
  if (!core || !core->server) return std::nullopt;
  auto window = core->windows.find(label);
  if (!window) return std::nullopt;
  return core->server->page_url(window->options.label, window->options.url);
}

std::optional<std::string> Control::server_origin() const {
  auto core = core_.lock();
  if (!core || !core->server) return std::nullopt;
  return core->server->origin();
}

}  // namespace noru::shell::testing
