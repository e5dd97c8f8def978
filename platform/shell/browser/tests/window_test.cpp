/*
 * Drives windows, plugins and managed state through a Control, which plays the desktop, the user
 * and the main loop. In its default mode queued work waits for run_main_thread, so a test can look
 * at the state before and after; in threaded mode App::run runs the loop until something calls
 * exit. Tests of plain window state build an app without hosts through Fixture. Those about
 * windows on screen turn headless off and set a host factory before the build, so that operations
 * reach a recording host or a fake browser process.
 */
#include "shell/window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "fake_browser_hold.h"
#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "shell/assets.h"
#include "shell/browser/window_host.h"
#include "shell/builder.h"
#include "shell/plugin.h"
#include "shell/testing/control.h"
#include "win32/display.h"

namespace noru::shell {
namespace {

using testing::Control;
using ::testing::ElementsAre;

// Starts hidden, so a test that cares about visibility has to call show() first.
WindowOptions main_options() {
  WindowOptions o;
  o.label = "main";
  o.url = "/";
  o.title = "Noru";
  o.inner_size = LogicalSize{720, 600};
  o.min_inner_size = LogicalSize{720, 600};
  o.visible = false;
  return o;
}

// Leaves visible at its default, so it opens shown; tests of a hidden start set the flag
// themselves. It neither takes focus at the start nor can be given it.
WindowOptions overlay_options() {
  WindowOptions o;
  o.label = "recording_overlay";
  o.url = "src/overlay/index.html";
  o.inner_size = LogicalSize{266, 82};
  o.decorations = false;
  o.transparent = true;
  o.always_on_top = true;
  o.focused = false;
  o.focusable = false;
  return o;
}

// One app on its own Control. The control is declared before the app and so outlives it.
struct Fixture {
  explicit Fixture(Builder builder = Builder()) {
    auto built = control.build(builder);
    EXPECT_TRUE(built.has_value());
    app.emplace(std::move(*built));
  }
  AppHandle handle() const { return app->handle(); }
  WebviewWindow build(WindowOptions options) {
    auto window = handle().build_window(std::move(options));
    // The message is streamed only when the expectation fails, so error() is not touched on
    // success.
    EXPECT_TRUE(window.has_value()) << window.error().message;
    return *window;
  }

  Control control;
  std::optional<App> app;
};

TEST(ShellWindows, BuildingRecordsTheOptionsAndTheStartingState) {
  Fixture f;
  f.build(main_options());
  f.build(overlay_options());

  EXPECT_THAT(f.handle().webview_windows(), ElementsAre("main", "recording_overlay"));
  auto main = f.control.window_state("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->options.title, "Noru");
  EXPECT_EQ(main->options.min_inner_size, (LogicalSize{720, 600}));
  EXPECT_FALSE(main->is_visible);
  // Focus in the starting state does not depend on visibility: main is hidden and still counts as
  // focused, while the overlay is visible and does not, having asked for focused = false.
  EXPECT_TRUE(main->is_focused);
  EXPECT_FALSE(main->is_minimized);
  // Headless, a window is state alone, with no host to carry out its operations.
  EXPECT_FALSE(main->has_host);

  auto overlay = f.control.window_state("recording_overlay");
  ASSERT_TRUE(overlay.has_value());
  EXPECT_TRUE(overlay->is_visible);
  EXPECT_FALSE(overlay->is_focused);
  EXPECT_TRUE(overlay->options.always_on_top);
  EXPECT_FALSE(overlay->options.focusable);
  EXPECT_EQ(f.handle().get_webview_window("recording_overlay")->options().url,
            "src/overlay/index.html");

  // A label identifies one window, so a second build with the same label is refused.
  auto again = f.handle().build_window(main_options());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "a window with label `main` already exists");
  // An unknown label gives an empty result.
  EXPECT_FALSE(f.handle().get_webview_window("settings").has_value());
}

TEST(ShellWindows, OperationsChangeTheState) {
  Fixture f;
  WebviewWindow main = f.build(main_options());

  ASSERT_TRUE(main.show().has_value());
  ASSERT_TRUE(main.minimize().has_value());
  // A minimized window still counts as visible: the two flags are independent, and only hide()
  // below clears this one.
  EXPECT_EQ(main.is_visible(), true);
  EXPECT_EQ(main.is_minimized(), true);
  ASSERT_TRUE(main.unminimize().has_value());
  ASSERT_TRUE(main.set_position({10, 20}).has_value());
  ASSERT_TRUE(main.set_size({800, 640}).has_value());
  auto state = f.control.window_state("main");
  EXPECT_FALSE(state->is_minimized);
  EXPECT_EQ(state->position, (LogicalPosition{10, 20}));
  // The new size is read through the handle and the position through the control, so both views of
  // the state are covered.
  EXPECT_EQ(main.inner_size(), (LogicalSize{800, 640}));
  ASSERT_TRUE(main.hide().has_value());
  EXPECT_EQ(main.is_visible(), false);

  // No theme of its own: the system's, Light until it changes.
  EXPECT_EQ(main.theme(), Theme::Light);
  f.control.set_system_theme(Theme::Dark);
  EXPECT_EQ(main.theme(), Theme::Dark);
  // A window's own theme wins over the system's: with Light set here and Dark reported by the
  // system, theme() gives Light.
  ASSERT_TRUE(main.set_theme(Theme::Light).has_value());
  f.control.set_system_theme(Theme::Dark);
  EXPECT_EQ(main.theme(), Theme::Light);
  // Clearing the window's own theme goes back to the system's current one, Dark, not to the Light
  // the test began with.
  ASSERT_TRUE(main.set_theme(std::nullopt).has_value());
  EXPECT_EQ(main.theme(), Theme::Dark);
}

TEST(ShellWindows, EachWindowHasItsOwnNativeHandleHeadlessToo) {
  Fixture f;
  WebviewWindow main = f.build(main_options());
  WebviewWindow overlay = f.build(overlay_options());
  ASSERT_FALSE(f.control.window_state("main")->has_host);
  // A failed hwnd() becomes null here, so the next line catches both a failure and a null handle.
  const HWND__* handle = main.hwnd().value_or(nullptr);
  EXPECT_NE(handle, nullptr);
  EXPECT_NE(overlay.hwnd().value_or(nullptr), handle);
  // Looking the window up again gives the same native handle, so code may compare handles to tell
  // windows apart.
  EXPECT_EQ(f.handle().get_webview_window("main")->hwnd().value_or(nullptr), handle);

  // The WebviewWindow held by the test outlives the window; from here its hwnd() gives an error
  // instead of the old handle.
  ASSERT_TRUE(f.control.remove_window("main"));
  EXPECT_FALSE(main.hwnd().has_value());
}

TEST(ShellWindows, AnInjectedFailureGivesItsText) {
  const struct {
    // Must be the name the operation is planned under in fail_window_op, since it picks which call
    // fails.
    const char* op;
    // Queries return a value, so map drops it and leaves a plain Status; that way one signature
    // serves operations and queries alike.
    std::function<Status(const WebviewWindow&)> call;
  } cases[] = {
      {"show", [](const WebviewWindow& w) { return w.show(); }},
      {"hide", [](const WebviewWindow& w) { return w.hide(); }},
      {"unminimize", [](const WebviewWindow& w) { return w.unminimize(); }},
      {"set_focus", [](const WebviewWindow& w) { return w.set_focus(); }},
      {"set_theme", [](const WebviewWindow& w) { return w.set_theme(Theme::Dark); }},
      {"theme", [](const WebviewWindow& w) { return w.theme().map([](Theme) {}); }},
      {"is_bridge_connected",
       [](const WebviewWindow& w) { return w.is_bridge_connected().map([](bool) {}); }},
      {"hwnd", [](const WebviewWindow& w) { return w.hwnd().map([](HWND__*) {}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    // A new app for each case, so a failure planned for one operation cannot reach the next case.
    Fixture f;
    // Planned before the window exists, as a test of the start-up sequence does.
    f.control.fail_window_op("main", c.op, "no display");
    // Building does not use up the planned failure, which is still there for the first call below.
    WebviewWindow main = f.build(main_options());
    auto failed = c.call(main);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "no display");
    EXPECT_TRUE(c.call(main).has_value());  // once

    // The default plan fails one call and is then spent; Always keeps failing, hence the two
    // calls.
    f.control.fail_window_op("main", c.op, "gone", Control::Times::Always);
    EXPECT_FALSE(c.call(main).has_value());
    EXPECT_FALSE(c.call(main).has_value());
  }
}

TEST(ShellWindows, APageIsConnectedOnlyAsThePageServerOrTheControlSays) {
  Fixture f;
  WebviewWindow main = f.build(main_options());
  EXPECT_EQ(main.is_bridge_connected(), false);  // no page server
  // The control can report a connection without any page. It returns whether the label was found,
  // hence false for "settings" below.
  ASSERT_TRUE(f.control.set_bridge_connected("main", true));
  EXPECT_EQ(main.is_bridge_connected(), true);
  EXPECT_FALSE(f.control.set_bridge_connected("settings", true));
  ASSERT_TRUE(f.control.remove_window("main"));
  // A removed window gives an error, not "not connected", so a caller can tell the two apart.
  ASSERT_FALSE(main.is_bridge_connected().has_value());
  EXPECT_EQ(main.is_bridge_connected().error().message, "window not found");
}

TEST(ShellWindows, AFailedShowLeavesTheWindowHidden) {
  Fixture f;
  WebviewWindow main = f.build(main_options());
  f.control.fail_window_op("main", "show", "no display");
  ASSERT_FALSE(main.show().has_value());
  // The state changes after the operation succeeds, so a failed show leaves the flag as it was
  // built, false.
  EXPECT_EQ(main.is_visible(), false);
}

struct CloseCase {
  const char* name;
  bool prevent;
  // How the close is asked for, by the user or by the program; the two differ in what a prevented
  // close leaves behind.
  std::function<void(Control&, const WebviewWindow&)> close;
  bool kept;
  // Read only when the window is kept.
  bool visible_after;
};

TEST(ShellWindows, CloseRequestedRemovesTheWindowUnlessPrevented) {
  // The ASSERT inside returns from this lambda, not from the test; the checks after the close
  // still run.
  const auto by_user = [](Control& c, const WebviewWindow& w) {
    ASSERT_TRUE(c.fire_window_event(w.label(), WindowEvent::close_requested()).has_value());
  };
  const auto by_program = [](Control&, const WebviewWindow& w) {
    ASSERT_TRUE(w.close().has_value());
  };
  // A user's close has already taken the browser window away, so preventing it keeps the window
  // but hidden. A program's close has touched nothing yet, so preventing it leaves the window on
  // screen.
  const CloseCase cases[] = {
      {"user, prevented: hidden, its browser is gone", true, by_user, true, false},
      {"user, not prevented", false, by_user, false, false},
      {"program, prevented: as it was", true, by_program, true, true},
      {"program, not prevented", false, by_program, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int closes_seen = 0;
    Fixture f(
        std::move(Builder().on_window_event([&](const WebviewWindow&, const WindowEvent& event) {
          // Other events, should showing the window cause any, must not count as closes.
          if (event.kind() != WindowEvent::Kind::CloseRequested) return;
          ++closes_seen;
          if (c.prevent) event.prevent_close();
        })));
    WebviewWindow main = f.build(main_options());
    // Shown first, as main starts hidden: otherwise a kept window that is hidden at the end would
    // prove nothing.
    ASSERT_TRUE(main.show().has_value());

    c.close(f.control, main);
    EXPECT_EQ(closes_seen, 0);  // the handler runs on the main thread
    f.control.run_main_thread();
    EXPECT_EQ(closes_seen, 1);

    auto state = f.control.window_state("main");
    EXPECT_EQ(state.has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(state->is_visible, c.visible_after);
      // Prevented closes are counted in the window's state, for both ways of asking.
      EXPECT_EQ(state->closes_prevented, 1u);
    } else {
      EXPECT_TRUE(f.handle().webview_windows().empty());
      // The handle outlives its window, and its operations then fail with a text instead of
      // acting.
      auto gone = main.show();
      ASSERT_FALSE(gone.has_value());
      EXPECT_EQ(gone.error().message, "window not found");
    }
  }
}

TEST(ShellWindows, FocusAndThemeEventsReachTheHandlerOnTheMainThread) {
  Control control(Control::Mode::Threaded);
  struct Seen {
    WindowEvent::Kind kind;
    bool focused;
    Theme theme;
    std::thread::id thread;
  };
  // Needs no lock: the handler fills it on the thread that calls run(), and the test reads it on
  // that same thread after run() returns.
  std::vector<Seen> seen;
  std::thread platform;
  std::optional<AppHandle> handle;
  auto app = control.build(
      Builder()
          .setup([&](AppHandle& app) -> Status {
            // The handler needs a handle to end the loop, and this hook is the first place that
            // has one.
            handle = app;
            auto window = app.build_window(main_options());
            if (!window) return tl::unexpected(window.error());
            // As the page and the desktop would report, from a thread of their own.
            platform = std::thread([&control] {
              EXPECT_TRUE(
                  control.fire_window_event("main", WindowEvent::focus_changed(true)).has_value());
              control.set_system_theme(Theme::Dark);
            });
            return {};
          })
          .on_window_event([&](const WebviewWindow& window, const WindowEvent& event) {
            seen.push_back(
                {event.kind(), event.focused(), event.theme(), std::this_thread::get_id()});
            // The theme event is fired second, so leaving here means both events have been
            // handled.
            if (event.kind() == WindowEvent::Kind::ThemeChanged) {
              // The focus event fired before this one has already changed the window's state.
              EXPECT_EQ(window.is_focused(), true);
              handle->exit(0);
            }
          }));
  ASSERT_TRUE(app.has_value());
  // Blocks until the handler calls exit, and returns the code given there.
  EXPECT_EQ(app->run(), 0);
  // Must come before the end of the test: the thread uses the control, and destroying a
  // std::thread that was not joined ends the process.
  platform.join();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, WindowEvent::Kind::Focused);
  EXPECT_TRUE(seen[0].focused);
  EXPECT_EQ(seen[1].kind, WindowEvent::Kind::ThemeChanged);
  EXPECT_EQ(seen[1].theme, Theme::Dark);
  // The main thread is the one that called run(), though the events were fired from another.
  for (const auto& s : seen) EXPECT_EQ(s.thread, std::this_thread::get_id());
}

TEST(ShellWindows, TheLoopKeepsRunningWithNoWindowAtAll) {
  Control control(Control::Mode::Threaded);
  // Carries the handle out of the loop once no window is left, so the other thread cannot act too
  // early.
  std::promise<AppHandle> closed;
  std::thread later;
  auto app = control.build(Builder().setup([&](AppHandle& app) -> Status {
    auto window = app.build_window(main_options());
    if (!window) return tl::unexpected(window.error());
    // Asks for the close and returns; the window goes when the queue reaches it. A failure to ask
    // becomes the result of the set-up.
    if (auto asked = window->close(); !asked) return asked;
    // Queued behind the close: runs once the last window is gone.
    return app.run_on_main_thread([app, &closed] {
      EXPECT_TRUE(app.webview_windows().empty());
      closed.set_value(app);
    });
  }));
  ASSERT_TRUE(app.has_value());
  later = std::thread([&] {
    // Waits until the queued task has seen the empty window list, which happens inside run()
    // below.
    AppHandle handle = closed.get_future().get();
    // The loop is still there to take work, and ends only when asked.
    EXPECT_TRUE(handle.run_on_main_thread([handle] { handle.exit(5); }).has_value());
  });
  // Had the loop ended with its last window, the exit posted from the other thread could not
  // supply this 5.
  EXPECT_EQ(app->run(), 5);
  later.join();
}

// A browser window that records what it was asked; `fail` makes its next call fail.
struct HostLog {
  // Successful calls in order, then "ended" when the host is destroyed.
  std::vector<std::string> calls;
  // The callback the shell gave the host; calling it plays the user closing the browser window.
  std::function<void()> close_by_user;
  std::optional<std::string> fail;
};

// Shares its log with the test, so the log can still be read after the shell has destroyed the
// host.
class FakeHost final : public detail::WindowHost {
 public:
  FakeHost(std::shared_ptr<HostLog> log) : log_(std::move(log)) {}
  ~FakeHost() override { log_->calls.push_back("ended"); }
  Status show(const std::string& url) override { return record("show " + url); }
  Status hide() override { return record("hide"); }
  Status prepare(const std::string& url) override { return record("prepare " + url); }
  Status minimize() override { return record("minimize"); }
  Status unminimize() override { return record("unminimize"); }
  Status focus() override { return record("focus"); }
  Status set_bounds(std::optional<LogicalPosition> position,
                    std::optional<LogicalSize> size) override {
    // A dash marks the half that was not given: position 5,5 without a size is logged as "bounds
    // 5,5 -".
    return record(fmt::format("bounds {} {}",
                              position ? fmt::format("{},{}", position->x, position->y) : "-",
                              size ? fmt::format("{}x{}", size->width, size->height) : "-"));
  }
  // Reports a running browser from the start, so the shell has no start to wait for.
  bool running() const override { return true; }

 private:
  Status record(std::string call) {
    // Taking the text also clears it, so one call fails and the next succeeds. The failing call is
    // not logged.
    if (auto text = std::exchange(log_->fail, std::nullopt)) return fail(ErrorKind::Io, *text);
    log_->calls.push_back(std::move(call));
    return {};
  }
  std::shared_ptr<HostLog> log_;
};

TEST(ShellWindows, AWindowOnScreenDrivesItsBrowser) {
  auto log = std::make_shared<HostLog>();
  // Captured by reference and switched off later, so one handler covers both a prevented and an
  // accepted close.
  bool prevent = true;
  Control control;
  control.set_headless(false);
  // Set before the build. The factory keeps the shell's close callback in the log so that the test
  // can call it.
  control.set_window_host_factory(
      [log](const WindowOptions&, const std::string&,
            std::function<void()> on_closed) -> Result<std::unique_ptr<detail::WindowHost>> {
        log->close_by_user = std::move(on_closed);
        return std::make_unique<FakeHost>(log);
      });
  auto app = control.build(
      Builder()
          .assets([](std::string_view) { return std::optional<Asset>(); }, "default-src 'self'")
          .on_window_event([&](const WebviewWindow&, const WindowEvent& event) {
            if (prevent) event.prevent_close();
          }));
  ASSERT_TRUE(app.has_value());
  auto main = app->handle().build_window(main_options());
  ASSERT_TRUE(main.has_value());
  EXPECT_TRUE(control.window_state("main")->has_host);
  // Drops what building the window asked of the host, so the list checked below begins with show.
  log->calls.clear();  // its browser starts at the first show

  const std::optional<std::string> url = control.page_url("main");
  ASSERT_TRUE(url.has_value());
  // The page is loaded from the app's own page server, so its address begins with that server's
  // origin.
  EXPECT_TRUE(url->starts_with(*control.server_origin() + "/"));
  ASSERT_TRUE(main->show().has_value());
  ASSERT_TRUE(main->minimize().has_value());
  ASSERT_TRUE(main->unminimize().has_value());
  ASSERT_TRUE(main->set_focus().has_value());
  ASSERT_TRUE(main->set_position({5, 5}).has_value());
  // Meant for the next host call, the hide below.
  log->fail = "the browser did not answer `Browser.close`";
  auto hidden = main->hide();
  ASSERT_FALSE(hidden.has_value());
  EXPECT_EQ(hidden.error().message, "the browser did not answer `Browser.close`");
  EXPECT_EQ(main->is_visible(), true);  // the state follows what the host did
  // The failed hide is missing from the list, as a failing call is not recorded. The bounds entry
  // has no size because set_position gave none.
  EXPECT_THAT(log->calls,
              ElementsAre("show " + *url, "minimize", "unminimize", "focus", "bounds 5,5 -"));

  // The user closes the browser window: prevented, the window stays, hidden.
  log->close_by_user();
  control.run_main_thread();
  EXPECT_EQ(main->is_visible(), false);
  EXPECT_EQ(control.window_state("main")->closes_prevented, 1u);

  prevent = false;
  log->close_by_user();
  control.run_main_thread();
  EXPECT_FALSE(control.window_state("main").has_value());
  // Removing the window destroys its host, so its last entry comes from the destructor.
  EXPECT_EQ(log->calls.back(), "ended");
}

// Windows a browser shows are the ones the factory gives a host: the overlay too, though
// transparent, on top and never focused.
TEST(ShellWindows, AHiddenWindowStartsAheadAndFollowsItsPlacement) {
  // Created before the app so that the warning about the second window is caught.
  test_support::LogCapture logs;
  auto log = std::make_shared<HostLog>();
  Control control;
  control.set_headless(false);
  control.set_window_host_factory(
      [log](const WindowOptions&, const std::string&,
            std::function<void()>) -> Result<std::unique_ptr<detail::WindowHost>> {
        return std::make_unique<FakeHost>(log);
      });
  auto app = control.build(Builder().assets([](std::string_view) { return std::optional<Asset>(); },
                                            "default-src 'self'"));
  ASSERT_TRUE(app.has_value());
  WindowOptions options = overlay_options();
  options.visible = false;
  auto overlay = app->handle().build_window(options);
  ASSERT_TRUE(overlay.has_value());
  EXPECT_TRUE(control.window_state("recording_overlay")->has_host);
  const std::optional<std::string> url = control.page_url("recording_overlay");
  ASSERT_TRUE(url.has_value());
  // A window built hidden is prepared with its address, not shown, so the later first show has
  // less to wait for.
  EXPECT_THAT(log->calls, ElementsAre("prepare " + *url));

  // Kept in a local because it is used again after the window has closed.
  const HWND hwnd = *overlay->hwnd();
  // Moves and sizes through the native handle, past the WebviewWindow; the host must still hear of
  // it as "bounds 827,958 266x82".
  ASSERT_EQ(SetWindowPos(hwnd, nullptr, 827, 958, 266, 82, SWP_NOZORDER | SWP_NOACTIVATE), TRUE);
  // The zeros are ignored because of SWP_NOSIZE and SWP_NOMOVE. With no new placement the host
  // gets no bounds call, so the list below has no entry for this step.
  ASSERT_EQ(SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0,
                         SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW),
            TRUE);
  // SWP_NOSIZE makes the two zeros no size at all, so the host sees "bounds 10,20 -" and not a
  // window of 0x0.
  ASSERT_EQ(SetWindowPos(hwnd, nullptr, 10, 20, 0, 0, SWP_NOSIZE), TRUE);
  EXPECT_THAT(log->calls,
              ElementsAre("prepare " + *url, "bounds 827,958 266x82", "bounds 10,20 -"));
  EXPECT_EQ(control.window_state("recording_overlay")->position, (LogicalPosition{10, 20}));
  // Still the size from before, as the last move carried none.
  EXPECT_EQ(overlay->inner_size(), (LogicalSize{266, 82}));

  // A host that could not start ahead still opens its window; its first show starts it.
  log->fail = "no display";
  options.label = "second_overlay";
  auto second = app->handle().build_window(options);
  ASSERT_TRUE(second.has_value());
  EXPECT_THAT(logs.lines(), ::testing::Contains("WARN noru::shell could not start window "
                                                "`second_overlay` ahead of its first show: no "
                                                "display"));

  // Once the window is gone, its handle moves nothing.
  ASSERT_TRUE(overlay->close().has_value());
  control.run_main_thread();
  ASSERT_FALSE(control.window_state("recording_overlay").has_value());
  // Counted after the window is gone, so that the end of its host is already in the log.
  const std::size_t calls = log->calls.size();
  // The call on the old handle still reports TRUE, so the unchanged count is what shows that no
  // host was moved.
  EXPECT_EQ(SetWindowPos(hwnd, nullptr, 1, 2, 3, 4, SWP_NOZORDER), TRUE);
  EXPECT_EQ(log->calls.size(), calls);
}

// The overlay opens without waiting for its browser, which starts on a thread of its own: a
// hide meanwhile leaves it off screen, a show waits for it, and nobody closed it.
TEST(ShellWindows, AKeptWindowOpensBeforeItsBrowserHasStarted) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  // The fake browser is offered under the name chromium, and PATH holds this folder alone, so the
  // search cannot find a browser installed on the machine.
  std::filesystem::create_symlink(NORU_FAKE_BROWSER, dir / "bin" / "chromium");
  MapEnvironment env({{"PATH", (dir / "bin").string()}, {"DISPLAY", ":0"}});
  ShellPaths paths;
  paths.webview_data_dir = dir / "webview";
  // Must exist before the window is built, since the browser's start looks for the FIFO. Declared
  // before the control, it also outlives the app and its browser.
  detail::FakeBrowserHold hold(dir / "hold");
  std::vector<WindowEvent::Kind> events;
  Control control;
  control.set_headless(false);
  // The real host code runs here; only the browser program it starts is a fake.
  control.set_window_host_factory(
      detail::browser_host_factory(paths, default_thread_factory(), env));
  auto app = control.build(
      Builder()
          .assets([](std::string_view) { return std::optional<Asset>(); }, "default-src 'self'")
          .on_window_event([&](const WebviewWindow&, const WindowEvent& event) {
            events.push_back(event.kind());
          }));
  ASSERT_TRUE(app.has_value());
  WindowOptions options = overlay_options();
  options.visible = false;
  auto overlay = app->handle().build_window(options);
  ASSERT_TRUE(overlay.has_value());
  // Blocks until the browser opens the other end of the FIFO, so what follows is sure to happen
  // during the start.
  hold.wait_until_held();  // built, and its browser still starts
  // Returns although the start is held; were it to wait for the browser, the test would hang here,
  // as release() comes later.
  ASSERT_TRUE(overlay->hide().has_value());
  EXPECT_EQ(overlay->is_visible(), false);

  // Empty until show() returns, which tells a call that did not finish from one that failed.
  std::optional<Status> shown;
  // On a thread of its own because show waits for the start, and the start waits for release() on
  // this thread; called here, it would wait for ever.
  auto caller = start_thread(default_thread_factory(), "test-show",
                             [&](std::stop_token) { shown = overlay->show(); });
  ASSERT_TRUE(caller.has_value());
  hold.release();
  // The join makes the other thread's write to shown visible here.
  caller->join();
  ASSERT_TRUE(shown.has_value() && shown->has_value());
  EXPECT_EQ(overlay->is_visible(), true);
  EXPECT_TRUE(control.window_state("recording_overlay")->has_host);
  // Runs whatever the start may have queued, so that an unwanted close event would show up in the
  // list.
  control.run_main_thread();
  EXPECT_THAT(events, ::testing::IsEmpty());
}

TEST(ShellPlugins, KeptInOrderAndTheFirstOfAnIdentifierWins) {
  std::vector<std::string> order;
  const auto plugin = [&](std::string id, nlohmann::json settings) {
    Plugin p;
    p.identifier = id;
    p.settings = std::move(settings);
    // Takes a copy of id, since the hook runs long after this helper has returned; order is shared
    // by reference and collects the sequence.
    p.setup = [&order, id](const AppHandle&) -> Status {
      order.push_back(id);
      return {};
    };
    return p;
  };
  Control control;
  auto app = control.build(Builder()
                               .plugin(plugin("dialog", {}))
                               .plugin(plugin("log", {{"level", 4}}))
                               .plugin(plugin("dialog", {{"second", true}}))
                               .plugin(plugin("fs", {}))
                               .setup([&](AppHandle&) -> Status {
                                 order.push_back("set-up hook");
                                 return {};
                               }));
  ASSERT_TRUE(app.has_value());
  // The second "dialog" is dropped whole: its settings are not merged into the first, which keeps
  // its empty ones, and its set-up does not run.
  EXPECT_THAT(control.plugins(), ElementsAre(testing::RegisteredPlugin{"dialog", {}},
                                             testing::RegisteredPlugin{"log", {{"level", 4}}},
                                             testing::RegisteredPlugin{"fs", {}}));
  EXPECT_TRUE(order.empty());  // set up when the loop starts, not at build
  control.run_main_thread();
  // The program's own hook comes after the plugins' set-ups, so it can rely on them.
  EXPECT_THAT(order, ElementsAre("dialog", "log", "fs", "set-up hook"));
}

TEST(ShellPlugins, ASetupThatExitsOrFailsEndsTheStart) {
  // Both cases stop at the first plugin: an exit ends the start with its own code even though the
  // set-up returns success, and a failed set-up ends it with 1.
  const struct {
    const char* name;
    std::function<Status(const AppHandle&)> setup;
    int code;
  } cases[] = {
      {"a second launch hands over and exits 0",
       [](const AppHandle& app) -> Status {
         app.exit(0);
         return {};
       },
       0},
      {"a failed set-up",
       [](const AppHandle&) -> Status { return fail(ErrorKind::Io, "no socket"); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture logs;
    std::vector<std::string> ran;
    // Registered first, so its result decides whether the plugin after it and the program's hook
    // run at all.
    Plugin first{.identifier = "single-instance", .setup = c.setup};
    Plugin later{.identifier = "fs", .setup = [&](const AppHandle&) -> Status {
                   ran.push_back("fs");
                   return {};
                 }};
    Control control(Control::Mode::Threaded);
    auto app = control.build(Builder().plugin(first).plugin(later).setup([&](AppHandle&) -> Status {
      ran.push_back("set-up hook");
      return {};
    }));
    ASSERT_TRUE(app.has_value());
    // Set-up happens inside run(), so the outcome shows in its return value; build has already
    // succeeded.
    EXPECT_EQ(app->run(), c.code);
    EXPECT_TRUE(ran.empty());
    if (c.code == 1) {
      // The failure is logged with the plugin's identifier, and it is the only line captured.
      EXPECT_THAT(
          logs.lines(),
          ElementsAre("ERROR noru::shell set-up of plugin `single-instance` failed: no socket"));
    }
  }
}

// Empty types, as the test is about which types are registered and in what order, not about their
// values.
struct First {};
struct Second {};
struct Third {};

// Second is registered before First, so neither the names nor the order of declaration could give
// the expected list.
TEST(ShellManagedState, TypesAreListedInRegistrationOrder) {
  Control control;
  auto app =
      control.build(Builder().manage(Second{}).manage(First{}).setup([](AppHandle& app) -> Status {
        app.manage(Third{});
        return {};
      }));
  ASSERT_TRUE(app.has_value());
  // Third is added by the set-up hook, which runs here, so it comes after the two given to the
  // builder.
  control.run_main_thread();
  EXPECT_THAT(control.managed_types(),
              ElementsAre(std::type_index(typeid(Second)), std::type_index(typeid(First)),
                          std::type_index(typeid(Third))));
}

}  // namespace
}  // namespace noru::shell
