/*
 * Drives a built application from a test and reads its state back. build() points the builder's
 * configuration at this control's clock, thread factory and emission tap, then keeps a weak
 * pointer to the resulting core. Methods that need the application lock that pointer first, so
 * before a build, or once the core is gone, they return an empty value, zero, false or an error,
 * or do nothing. Emissions and window state are copied out under their guards, so what a test
 * holds does not change later.
 */
#include "shell/testing/control.h"

#include <algorithm>
#include <cstdint>

#include "app_core.h"
#include "core/utf/utf.h"
#include "shell/browser/routing.h"
#include "shell/browser/window_core.h"
#include "shell/core/emit_tap.h"
#include "shell/core/runtime_impl.h"
#include "win32/testing/display.h"

namespace noru::shell::testing {
namespace {
constexpr OnPoison kOnPoison = OnPoison::recover();  // a record for tests: always readable
}

Control::Control(Mode mode) : mode_(mode), tap_(std::make_shared<detail::EmitTap>()) {
  win32sim::set_monitors({}, std::nullopt);
}

Control::~Control() = default;

Result<App> Control::build() {
  Builder builder;
  return build(builder);
}

Result<App> Control::build(Builder& builder) {
  Builder::Config& config = *builder.config_;
  // The configuration takes the addresses of members, so this control must outlive the App.
  config.clock = &clock_;
  config.threads = &threads_;
  config.runtime.is_manual = mode_ == Mode::Manual;
  config.tap = tap_;
  config.is_headless = is_headless_;
  if (make_host_) config.make_host = make_host_;
  auto app = builder.build();
  // A failed build leaves core_ as it was, still pointing at an application built earlier if that
  // one is alive.
  if (app) core_ = app->core_;
  return app;
}

std::vector<EmittedEvent> Control::emitted() const {
  return tap_->state.with([](detail::EmitTap::State& s) { return s.emitted; }, kOnPoison);
}

void Control::fail_next_emit(Error error) {
  // There is a single slot, so a second call before the next emission replaces the first error.
  tap_->state.with([&](detail::EmitTap::State& s) { s.fail_next = std::move(error); }, kOnPoison);
}

std::size_t Control::run_main_thread() {
  auto core = core_.lock();
  if (!core) return 0;
  core->claim_main_thread();
  core->begin_loop();
  std::size_t ran = 0;
  // Without waiting, an empty queue ends the loop. A task that queues another extends it, and both
  // are counted.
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
  // Each side can queue work for the other, so this stops only after a round in which both ran
  // nothing. Rounds of 3, 1 and 0 tasks return 4. Work that keeps queuing more work would keep
  // this from returning.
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
  // The reply channel shares ownership of the slot, so an answer given after this function returns
  // still has somewhere to go, and current() can read it.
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
  // Whatever the slot holds at this moment becomes the fixed answer. If it is empty the flag is
  // false, and a later answer shows only through current().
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
  // Kept for a later build, and also passed to the application already built.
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
  // Read before the window's state is locked, so the window layer is not called under that lock.
  // With no theme set on the window and a dark system, `theme` stays empty and `effective_theme`
  // is Dark.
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
  // The host has a guard of its own, taken after the state's is released, so a change between the
  // two can show in only one of them.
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
  // A close and a focus change go through the window layer's own functions, because they involve
  // more than running the handler. Of a Focused event only the flag is passed on. Other kinds are
  // just posted.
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
  // The window layer stores the theme first and returns the windows to notify, so handlers run
  // after the change is in place.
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

namespace noru::shell::testing {

// Copies an entry and, by recursion, everything below it; an entry without children ends the
// descent. The child list is copied under its guard and walked after release, so no parent's guard
// is held while a child's is taken. A submenu with two plain items gives one snapshot with two
// children, each with no children.
MenuEntrySnapshot menu_tree(const MenuItem& entry) {
  const auto& node = detail::MenuAccess::node(entry);
  MenuEntrySnapshot snapshot{node->kind,    node->id,          node->text, node->enabled,
                             node->checked, node->accelerator, {}};
  auto children = node->children.with([](auto& c) { return c; }, kOnPoison);
  for (auto& child : children)
    snapshot.children.push_back(menu_tree(detail::MenuAccess::item(std::move(child))));
  return snapshot;
}

std::vector<MenuEntrySnapshot> menu_tree(const Menu& menu) {
  auto children =
      detail::MenuAccess::node(menu)->children.with([](auto& c) { return c; }, kOnPoison);
  std::vector<MenuEntrySnapshot> entries;
  for (auto& child : children)
    entries.push_back(menu_tree(detail::MenuAccess::item(std::move(child))));
  return entries;
}

void Control::fail_desktop_op(DesktopOp op, std::string text, Times times) {
  if (auto core = core_.lock())
    core->desktop().faults->inject(op, std::move(text), times == Times::Always);
}

std::optional<TrayIconSnapshot> Control::tray_state() const {
  auto core = core_.lock();
  auto tray = core ? core->desktop().tray() : nullptr;
  if (!tray) return std::nullopt;
  // The data is copied so that the menu is walked without the tray's guard held. An empty `menu`
  // means the icon has none, while an empty list means a menu without entries.
  auto data = tray->data.with([](detail::TrayData& d) { return d; }, kOnPoison);
  TrayIconSnapshot snapshot{std::move(data.icon), std::move(data.tooltip), std::nullopt,
                            data.show_menu_on_left_click, data.visible};
  if (data.menu) snapshot.menu = menu_tree(*data.menu);
  return snapshot;
}

namespace {

// Shared path of both tray events: checks that the application and icon exist now, then queues
// `deliver` on the main thread. The task holds weak pointers, so waiting in the queue keeps
// neither alive. It locks them again when it runs and does nothing if either has gone, even though
// the caller already got a success status.
template <class Deliver>
Status post_tray_event(const std::weak_ptr<detail::AppCore>& weak, Deliver deliver) {
  auto core = weak.lock();
  if (!core) return fail(ErrorKind::Unavailable, "no application was built");
  auto tray = core->desktop().tray();
  if (!tray) return fail(ErrorKind::NotFound, "no tray icon");
  return core->post_main([weak_tray = std::weak_ptr(tray), weak, deliver = std::move(deliver)] {
    auto still = weak_tray.lock();
    auto app = weak.lock();
    if (still && app) deliver(*still, app->handle());
  });
}

}  // namespace

Status Control::fire_tray_menu_event(std::string id) {
  return post_tray_event(core_, [id = std::move(id)](detail::TrayCore& tray, const AppHandle& app) {
    if (tray.on_menu_event) tray.on_menu_event(app, id);
  });
}

Status Control::fire_tray_icon_event(TrayIconEvent event) {
  return post_tray_event(core_, [event](detail::TrayCore& tray, const AppHandle& app) {
    if (tray.on_tray_icon_event) tray.on_tray_icon_event(app, event);
  });
}

void Control::set_monitors(std::vector<Monitor> monitors, std::optional<Monitor> primary) {
  std::optional<std::size_t> primary_index;
  if (primary) {
    // The first equal monitor counts as the primary. One that is not listed is appended, so for
    // two others its index is 2. The index is taken after the insertion because inserting can
    // invalidate earlier iterators.
    auto found = std::find(monitors.begin(), monitors.end(), *primary);
    if (found == monitors.end()) found = monitors.insert(monitors.end(), *primary);
    primary_index = static_cast<std::size_t>(found - monitors.begin());
  }
  // Adds in 64 bits and caps the result, since a 32-bit sum could overflow: from 2147483000 with
  // span 1920 gives 2147483647, not a negative edge. A negative start works too: -1920 with span
  // 1920 gives 0.
  const auto edge = [](std::int32_t from, std::uint32_t span) {
    return static_cast<LONG>(std::min<std::int64_t>(std::int64_t{from} + span, INT32_MAX));
  };
  std::vector<win32sim::Monitor> listed;
  for (const Monitor& m : monitors) {
    const PhysicalRect& work = m.work_area;
    // RECT takes edges, not a size: a work area at (100, 0) of 1920 by 1040 becomes left 100, top
    // 0, right 2020, bottom 1040.
    listed.push_back(win32sim::Monitor{
        m.position.x, m.position.y, m.size.width, m.size.height, m.scale_factor,
        utf::to_utf16(m.name),
        RECT{work.position.x, work.position.y, edge(work.position.x, work.size.width),
             edge(work.position.y, work.size.height)}});
  }
  win32sim::set_monitors(std::move(listed), primary_index);
}

}  // namespace noru::shell::testing
