/*
 * Keeps the application's windows: the registry that lists them, their recorded state, their
 * events and closing, and the operations on a window handle. Most operations are admitted first,
 * then run on the browser host if there is one, then recorded, so queries read the recorded state
 * and do not ask the browser. Events and close requests are posted as tasks, in which the window
 * handler runs and may prevent a close. State, host and registry have a lock each, and a window is
 * marked closed before its host is destroyed.
 */
#include <cstdint>
#include <utility>

#include "core/error/panic.h"
#include "core/log/log.h"
#include "shell/browser/window_core.h"
#include "win32/webview2.h"
#include "win32/window_link.h"

namespace noru::shell {
namespace detail {
namespace {

constexpr OnPoison kWindowPoison = OnPoison::warn(kTarget, "window lock was poisoned, recovering");

// Used both for a closed window and for an application that has gone, so a caller cannot tell the
// two apart.
Error window_not_found() { return Error{ErrorKind::NotFound, "window not found"}; }

// A window that is transparent, kept on top or never focused gets a browser too: its host
// never brings it to the front; Chromium draws its transparent parts opaque.
bool is_headless(const BrowserContext& app) {
  // build_window uses `app.server` and `app.make_host` without another check once this is false,
  // so both tests have to stay here.
  return app.windows.is_headless() || !app.server || !app.make_host;
}

// The window's own state stands for the platform window: unique while the window lives.
HWND native_handle(WindowCore& window) { return reinterpret_cast<HWND__*>(&window); }

// The system placing the window (SetWindowPos on its handle) moves its browser window, as it
// moves a web view's window on Windows. Screen pixels are the browser's logical pixels here: its
// display has no scaling of its own.
void follow_placement(const std::shared_ptr<WindowCore>& window) {
  // The link stores this callback; a strong pointer in it would keep the window alive for as long
  // as the link exists.
  std::weak_ptr<WindowCore> weak = window;
  win32sim::link_window(native_handle(*window), [weak](const win32sim::WindowMove& move) {
    auto core = weak.lock();
    if (!core) return;
    std::optional<LogicalPosition> position;
    std::optional<LogicalSize> size;
    // A part that did not change stays empty, so a pure move leaves both the recorded size and the
    // host's size alone.
    if (move.is_moved) position = LogicalPosition{double(move.x), double(move.y)};
    if (move.is_sized) size = LogicalSize{double(move.width), double(move.height)};
    // Recorded before the host is asked, and kept if the host fails: a failure below is logged and
    // not undone. The state lock is released before the host lock is taken.
    core->state.with(
        [&](WindowState& s) {
          if (position) s.position = position;
          if (size) s.size = size;
        },
        kWindowPoison);
    auto moved = core->on_host([&](WindowHost& host) { return host.set_bounds(position, size); });
    if (!moved)
      NORU_WARN(kTarget, "window `{}` did not follow its placement: {}", core->options.label,
                moved.error().message);
  });
}

}  // namespace

// Gives back the reference that CreateCoreWebView2Controller handed out; the window's smart
// pointer owns it.
void ControllerRelease::operator()(ICoreWebView2Controller* controller) const {
  if (controller) controller->Release();
}

BrowserContext::BrowserContext(ShellPaths paths, ScopeFolders scope_folders,
                               std::vector<Plugin> plugins, WindowEventHandler window_handler,
                               InvokeHandler invoke_handler,
                               std::shared_ptr<const Authority> authority,
                               WindowHostFactory make_host)
    : paths(std::move(paths)),
      scope_folders(std::move(scope_folders)),
      plugins(std::move(plugins)),
      window_handler(std::move(window_handler)),
      invoke_handler(std::move(invoke_handler)),
      authority(std::move(authority)),
      make_host(std::move(make_host)) {}

// The application is held weakly because it owns the registry, which owns the windows; a strong
// pointer back would keep them all alive in a circle.
WindowCore::WindowCore(WindowOptions options, std::weak_ptr<BrowserContext> app)
    : options(std::move(options)), app(std::move(app)) {}

// The gate in front of the window operations. A closed window is refused first, then one whose
// application has gone, and last comes a fault registered for this label and operation. A one-time
// fault is therefore used up just by a call that got past the first two checks.
Status WindowCore::admit(std::string_view op) {
  if (state.with([](WindowState& s) { return s.is_closed; }, kWindowPoison))
    return tl::unexpected(window_not_found());
  auto core = app.lock();
  if (!core) return tl::unexpected(window_not_found());
  if (auto text = core->windows.take_fault(options.label, op))
    return fail(ErrorKind::Unavailable, std::move(*text));
  return {};
}

// Without a host the call is skipped and counts as done, so a headless window still records its
// state. With one, the call runs under the host lock, and close_for_good cannot destroy the host
// in the middle of it.
Status WindowCore::on_host(const std::function<Status(WindowHost&)>& call) {
  return host.with(
      [&](std::unique_ptr<WindowHost>& h) -> Status { return h ? call(*h) : Status{}; },
      kWindowPoison);
}

// ---- The registry ----

namespace {
constexpr OnPoison kRegistryPoison =
    OnPoison::warn(kTarget, "window list lock was poisoned, recovering");
}

// The search and the insertion share one lock, so two threads adding `main` cannot both succeed. A
// duplicate leaves the list as it was.
Status WindowRegistry::add(std::shared_ptr<WindowCore> window) {
  return entries_.with(
      [&](Entries& e) -> Status {
        for (const auto& w : e.windows) {
          if (w->options.label == window->options.label)
            return noru::fail(ErrorKind::InvalidInput, "a window with label `{}` already exists",
                              window->options.label);
        }
        e.windows.push_back(std::move(window));
        return {};
      },
      kRegistryPoison);
}

// The shared pointer keeps the window alive even if it is removed right after; admit then refuses
// further operations on it. Null when no window has the label.
std::shared_ptr<WindowCore> WindowRegistry::find(std::string_view label) const {
  return entries_.with(
      [&](Entries& e) -> std::shared_ptr<WindowCore> {
        for (const auto& w : e.windows) {
          if (w->options.label == label) return w;
        }
        return nullptr;
      },
      kRegistryPoison);
}

// Returns a copy, so callers can loop over it without holding the registry lock.
std::vector<std::shared_ptr<WindowCore>> WindowRegistry::all() const {
  return entries_.with([](Entries& e) { return e.windows; }, kRegistryPoison);
}

// With `only` set, the entry must be that very object. If `main` was closed and a new `main`
// built, a late removal of the old one finds another pointer under the label and leaves the new
// window alone.
std::shared_ptr<WindowCore> WindowRegistry::remove(std::string_view label, const WindowCore* only) {
  return entries_.with(
      [&](Entries& e) -> std::shared_ptr<WindowCore> {
        for (auto it = e.windows.begin(); it != e.windows.end(); ++it) {
          if ((*it)->options.label != label || (only && it->get() != only)) continue;
          // Moved out before the erase, so the window is not destroyed here, under the registry
          // lock.
          auto window = std::move(*it);
          e.windows.erase(it);
          return window;
        }
        return nullptr;
      },
      kRegistryPoison);
}

// Empties the list in one step. The windows are not closed by this; that is up to whoever receives
// them.
std::vector<std::shared_ptr<WindowCore>> WindowRegistry::remove_all() {
  return entries_.with([](Entries& e) { return std::exchange(e.windows, {}); }, kRegistryPoison);
}

Theme WindowRegistry::system_theme() const {
  return entries_.with([](Entries& e) { return e.system_theme; }, kRegistryPoison);
}

// Stores the theme and returns the windows whose look changes with it: those without a theme of
// their own, and none if the theme is the same as before.
std::vector<std::shared_ptr<WindowCore>> WindowRegistry::set_system_theme(Theme theme) {
  // The list is copied and the registry lock released before any window state is read. A theme
  // query takes the locks the other way round, state first and then registry, so nesting them here
  // could deadlock.
  auto [before, windows] = entries_.with(
      [&](Entries& e) { return std::pair(std::exchange(e.system_theme, theme), e.windows); },
      kRegistryPoison);
  std::vector<std::shared_ptr<WindowCore>> changed;
  if (before == theme) return changed;
  for (auto& w : windows) {
    if (!w->state.with([](WindowState& s) { return s.theme.has_value(); }, kWindowPoison))
      changed.push_back(std::move(w));
  }
  return changed;
}

bool WindowRegistry::is_headless() const {
  return entries_.with([](Entries& e) { return e.is_headless; }, kRegistryPoison);
}

void WindowRegistry::set_headless(bool headless) {
  entries_.with([&](Entries& e) { e.is_headless = headless; }, kRegistryPoison);
}

// A second fault for the same label and operation replaces the first. Unless `always` is set, the
// fault is good for one call.
void WindowRegistry::fail(std::string label, std::string op, std::string text, bool always) {
  entries_.with(
      [&](Entries& e) {
        e.faults[{std::move(label), std::move(op)}] = Fault{std::move(text), always};
      },
      kRegistryPoison);
}

std::optional<std::string> WindowRegistry::take_fault(std::string_view label, std::string_view op) {
  return entries_.with(
      [&](Entries& e) -> std::optional<std::string> {
        auto found = e.faults.find({std::string(label), std::string(op)});
        if (found == e.faults.end()) return std::nullopt;
        // Copied before the erase, which destroys the stored text.
        std::string text = found->second.text;
        if (!found->second.always) e.faults.erase(found);
        return text;
      },
      kRegistryPoison);
}

// ---- Events and closing ----

void post_window_event(BrowserContext& app, const std::shared_ptr<WindowCore>& window,
                       WindowEvent event, std::function<void(const WindowEvent&)> after) {
  // The task holds the application weakly and the window strongly: once the application has gone
  // the event is dropped, while the window stays valid until the task has run.
  std::weak_ptr<BrowserContext> weak = app.context();
  (void)app.post_main([weak, window, event = std::move(event), after = std::move(after)] {
    auto core = weak.lock();
    if (!core) return;
    // Checked when the task runs, not when it is posted. If two closes are requested in a row and
    // the first removes the window, the second stops here, without calling the handler or `after`.
    if (window->state.with([](WindowState& s) { return s.is_closed; }, kWindowPoison)) return;
    if (core->window_handler) {
      // A panic is logged and `after` still runs, so a close handler that panics before preventing
      // the close does not keep the window open.
      if (auto what = catch_panic([&] { core->window_handler(WindowCore::handle(window), event); }))
        NORU_ERROR(kTarget, "window event handler panicked: {}", *what);
    }
    if (after) after(event);
  });
}

// Asks for a close and returns; the window goes later, in the posted task, unless the handler
// prevents it.
void request_close(BrowserContext& app, const std::shared_ptr<WindowCore>& window, bool by_user,
                   WindowEvent event) {
  std::weak_ptr<BrowserContext> weak = app.context();
  post_window_event(app, window, std::move(event),
                    [weak, window, by_user](const WindowEvent& event) {
                      auto core = weak.lock();
                      if (!core) return;
                      if (!event.close_prevented()) {
                        remove_window(*core, window);
                        return;
                      }
                      window->state.with(
                          [&](WindowState& s) {
                            // After a prevented close by the user the window lives on without a
                            // browser, so it counts as hidden until the next show. A prevented
                            // close() from code leaves the visibility as it was.
                            ++s.closes_prevented;
                            if (by_user) s.is_visible = false;  // its browser is gone
                          },
                          kWindowPoison);
                    });
}

void report_focus(BrowserContext& app, std::string_view label, bool focused) {
  auto window = app.windows.find(label);
  if (!window) return;
  // Recorded before the event is posted, so a handler that asks is_focused sees the reported value
  // unless something newer has come in.
  window->state.with([&](WindowState& s) { s.is_focused = focused; }, kWindowPoison);
  post_window_event(app, window, WindowEvent::focus_changed(focused));
}

// The order matters. The flag comes first, so admit refuses new operations; then the link is cut,
// so no placement looks for the host; then the host goes, under its lock, after any call still
// using it.
void close_for_good(WindowCore& window) {
  window.state.with([](WindowState& s) { s.is_closed = true; }, kWindowPoison);
  win32sim::unlink_window(native_handle(window));
  // Destroying the host ends its browser.
  window.host.with([](std::unique_ptr<WindowHost>& h) { h.reset(); }, kWindowPoison);
  window.controller.reset();
}

bool remove_window(BrowserContext& app, const std::shared_ptr<WindowCore>& window) {
  // Whoever takes the window off the list does the teardown. A second call finds nothing and
  // returns false, so closing twice is harmless to a newer window with the same label.
  if (!app.windows.remove(window->options.label, window.get())) return false;
  if (app.server) app.server->forget_window(window->options.label);
  close_for_good(*window);
  return true;
}

}  // namespace detail

// ---- WebviewWindow ----

namespace {

using detail::kWindowPoison;
using detail::WindowHost;
using detail::WindowState;

// Admits `op`, runs it on the host, then records its effect on the state.
Status apply(detail::WindowCore& window, std::string_view op,
             const std::function<Status(WindowHost&)>& on_host,
             const std::function<void(WindowState&)>& change) {
  if (auto admitted = window.admit(op); !admitted) return admitted;
  // A failing host leaves the state as it was: after a failed hide the window still counts as
  // visible. Host and state are locked one after the other, not together.
  if (auto done = window.on_host(on_host); !done) return done;
  window.state.with(change, kWindowPoison);
  return {};
}

template <class T, class F>
Result<T> query(detail::WindowCore& window, std::string_view op, F read) {
  // A closed window gives an error rather than its last recorded value.
  if (auto admitted = window.admit(op); !admitted) return tl::unexpected(admitted.error());
  return window.state.with(read, kWindowPoison);
}

Theme effective_theme(detail::WindowCore& window, const WindowState& s) {
  auto app = window.app.lock();
  // The argument of value_or is evaluated even if the window has its own theme, so the registry
  // lock is taken here inside the state lock. Code that holds the registry lock must therefore not
  // take a state lock.
  return s.theme.value_or(app ? app->windows.system_theme() : Theme::Light);
}

}  // namespace

Status WebviewWindow::show() const {
  return apply(
      *core_, "show",
      [&](WindowHost& host) {
        auto app = core_->app.lock();
        // Without a server there is no page address; the show then counts as done and just the
        // state changes.
        if (!app || !app->server) return Status{};
        return host.show(app->server->page_url(label_, core_->options.url));
      },
      [](WindowState& s) { s.is_visible = true; });
}

Status WebviewWindow::hide() const {
  return apply(
      *core_, "hide", [](WindowHost& host) { return host.hide(); },
      [](WindowState& s) { s.is_visible = false; });
}

Status WebviewWindow::minimize() const {
  return apply(
      *core_, "minimize", [](WindowHost& host) { return host.minimize(); },
      [](WindowState& s) { s.is_minimized = true; });
}

Status WebviewWindow::unminimize() const {
  return apply(
      *core_, "unminimize", [](WindowHost& host) { return host.unminimize(); },
      [](WindowState& s) { s.is_minimized = false; });
}

// Records the focus at once and posts no event; report_focus is what posts focus events.
Status WebviewWindow::set_focus() const {
  return apply(
      *core_, "set_focus", [](WindowHost& host) { return host.focus(); },
      [](WindowState& s) { s.is_focused = true; });
}

Status WebviewWindow::set_position(LogicalPosition position) const {
  // The missing size tells the host to change the position alone.
  return apply(
      *core_, "set_position",
      [&](WindowHost& host) { return host.set_bounds(position, std::nullopt); },
      [&](WindowState& s) { s.position = position; });
}

Status WebviewWindow::set_size(LogicalSize size) const {
  return apply(
      *core_, "set_size", [&](WindowHost& host) { return host.set_bounds(std::nullopt, size); },
      [&](WindowState& s) { s.size = size; });
}

// An empty `theme` goes back to the system's. The event depends on the effective theme: with a
// dark system, going from light to none posts an event with dark, while going from none to dark
// posts nothing though the choice is stored.
Status WebviewWindow::set_theme(std::optional<Theme> theme) const {
  if (auto admitted = core_->admit("set_theme"); !admitted) return admitted;
  auto app = core_->app.lock();
  if (!app) return tl::unexpected(detail::window_not_found());
  // Read before the state lock is taken, so the comparison below needs no second lock.
  const Theme system = app->windows.system_theme();
  const bool is_changed = core_->state.with(
      [&](WindowState& s) {
        const Theme before = s.theme.value_or(system);
        s.theme = theme;
        return before != theme.value_or(system);
      },
      kWindowPoison);
  if (is_changed)
    detail::post_window_event(*app, core_, WindowEvent::theme_changed(theme.value_or(system)));
  return {};
}

Result<Theme> WebviewWindow::theme() const {
  return query<Theme>(*core_, "theme", [&](WindowState& s) { return effective_theme(*core_, s); });
}

// Success means that the request was posted, not that the window has closed; the handler may still
// prevent it.
Status WebviewWindow::close() const {
  if (auto admitted = core_->admit("close"); !admitted) return admitted;
  auto app = core_->app.lock();
  if (!app) return tl::unexpected(detail::window_not_found());
  detail::request_close(*app, core_, /*by_user=*/false);
  return {};
}

Result<bool> WebviewWindow::is_visible() const {
  return query<bool>(*core_, "is_visible", [](WindowState& s) { return s.is_visible; });
}

Result<bool> WebviewWindow::is_minimized() const {
  return query<bool>(*core_, "is_minimized", [](WindowState& s) { return s.is_minimized; });
}

Result<bool> WebviewWindow::is_focused() const {
  return query<bool>(*core_, "is_focused", [](WindowState& s) { return s.is_focused; });
}

Result<bool> WebviewWindow::is_bridge_connected() const {
  if (auto admitted = core_->admit("is_bridge_connected"); !admitted)
    return tl::unexpected(admitted.error());
  auto app = core_->app.lock();
  if (!app) return tl::unexpected(detail::window_not_found());
  const auto set =
      core_->state.with([](WindowState& s) { return s.bridge_connected; }, kWindowPoison);
  // A recorded value overrides the server's; without one the server is asked whether the window
  // has a connection, and no server means no.
  if (set) return *set;
  return app->server && app->server->has_connection(label_);
}

Result<LogicalSize> WebviewWindow::inner_size() const {
  // The last recorded size, or the default if none was given at creation or set since.
  return query<LogicalSize>(*core_, "inner_size", [](WindowState& s) {
    return s.size.value_or(detail::kDefaultWindowSize);
  });
}

// `f` runs later, after this call has returned. It gets null if no controller could be made or if
// the window closed in the meantime, so it must check.
Status WebviewWindow::with_webview(std::function<void(ICoreWebView2Controller*)> f) const {
  if (auto admitted = core_->admit("with_webview"); !admitted) return admitted;
  auto app = core_->app.lock();
  if (!app) return tl::unexpected(detail::window_not_found());
  // The controller lives and dies on the main thread, with the window.
  return app->post_main([core = core_, f = std::move(f)] { f(core->controller.get()); });
}

Result<HWND__*> WebviewWindow::hwnd() const {
  if (auto admitted = core_->admit("hwnd"); !admitted) return tl::unexpected(admitted.error());
  return detail::native_handle(*core_);
}

// The options as the window was built: set_size and the others change the state, not these. The
// reference is good while the window's core lives.
const WindowOptions& WebviewWindow::options() const { return core_->options; }

// ---- AppHandle's windows ----

namespace detail {

// Registers the window first, so a duplicate label is refused before a controller or a browser is
// made. From then on a failure that gives up on the window has to take it off the list again with
// remove_window.
Result<WebviewWindow> build_window(BrowserContext& app, WindowOptions options) {
  auto window = std::make_shared<WindowCore>(std::move(options), app.context());
  const WindowOptions& built = window->options;
  window->state.with(
      [&](WindowState& s) {
        s.is_focused = built.focused;
        s.position = built.position;
        s.size = built.inner_size;
      },
      kWindowPoison);
  if (auto added = app.windows.add(window); !added) return tl::unexpected(added.error());

  ICoreWebView2Controller* controller = nullptr;
  // A missing controller is logged and the window goes on without one; with_webview then passes
  // null.
  if (HRESULT hr = CreateCoreWebView2Controller(&controller); FAILED(hr)) {
    NORU_WARN(kTarget, "window `{}` has no web view controller (HRESULT {:#010x})", built.label,
              static_cast<std::uint32_t>(hr));
    controller = nullptr;
  }
  window->controller.reset(controller);

  if (!is_headless(app)) {
    // The window owns the host and the host owns this callback, so a strong pointer to the window
    // would keep it alive through itself.
    std::weak_ptr<BrowserContext> weak_app = app.context();
    std::weak_ptr<WindowCore> weak_window = window;
    auto host = app.make_host(built, app.server->origin(), [weak_app, weak_window] {
      auto core = weak_app.lock();
      auto closed = weak_window.lock();
      // The browser has already gone, but the handler is still asked; if it prevents the close,
      // the window stays on the list as hidden.
      if (core && closed) request_close(*core, closed, /*by_user=*/true);
    });
    if (!host) {
      remove_window(app, window);
      return tl::unexpected(
          std::move(host.error())
              .wrapped(fmt::format("could not open the window `{}`", built.label)));
    }
    // Read before the move below, which leaves the source empty. A factory may return a null host,
    // and the window then behaves as in a headless application, with no placement to follow.
    const bool has_host = *host != nullptr;
    window->host.with([&](std::unique_ptr<WindowHost>& h) { h = std::move(*host); }, kWindowPoison);
    if (has_host) follow_placement(window);
  }

  WebviewWindow handle = WindowCore::handle(window);
  // A window that was to be visible is given up if its show fails. For a hidden one a failed
  // prepare is just logged. Without a host on_host skips the call, so `app.server` is not touched
  // there in a headless application.
  if (built.visible) {
    if (auto shown = handle.show(); !shown) {
      remove_window(app, window);
      return tl::unexpected(shown.error());
    }
  } else if (auto prepared = window->on_host([&](WindowHost& host) {
               return host.prepare(app.server->page_url(built.label, built.url));
             });
             !prepared) {
    // Its first show starts the browser instead.
    NORU_WARN(kTarget, "could not start window `{}` ahead of its first show: {}", built.label,
              prepared.error().message);
  }
  return handle;
}

std::optional<WebviewWindow> find_window(BrowserContext& app, std::string_view label) {
  if (auto window = app.windows.find(label)) return WindowCore::handle(window);
  return std::nullopt;
}

std::vector<std::string> window_labels(BrowserContext& app) {
  std::vector<std::string> labels;
  // In the order in which the windows were added.
  for (const auto& window : app.windows.all()) labels.push_back(window->options.label);
  return labels;
}

}  // namespace detail
}  // namespace noru::shell
