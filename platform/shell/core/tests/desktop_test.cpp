/*
 * Exercises menus, the tray icon, the monitor list and the main-thread check through the test
 * `Control`. A test builds an app from the control, acts through the app's handle, then reads the
 * result back as menu snapshots or tray state. The control also plays the outside world: it
 * injects failures, tray events and monitors. Tray events and posted tasks are queued and run when
 * the test pumps the main thread, except in the threaded case, where the app runs its own loop.
 */
#include <functional>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/menu.h"
#include "shell/testing/control.h"
#include "shell/tray.h"

namespace noru::shell {
namespace {

using testing::Control;
using testing::DesktopOp;
using ::testing::ElementsAre;
using testing::MenuEntrySnapshot;

// `control` is declared before `app` so that the app is destroyed first. The app sits in an
// optional because it exists only once `build` has returned its result.
struct Fixture {
  Fixture() {
    auto built = control.build();
    EXPECT_TRUE(built.has_value());
    app.emplace(std::move(*built));
  }
  AppHandle handle() const { return app->handle(); }

  Control control;
  std::optional<App> app;
};

// Unwraps a result inside an expression. It uses EXPECT because the ASSERT macros return without a
// value and cannot be used in a function that returns one. The error is read only when the check
// fails, since the streamed part is not evaluated otherwise.
template <class T>
T ok(Result<T> result) {
  EXPECT_TRUE(result.has_value()) << result.error().message;
  return std::move(*result);
}

// The defaults describe a plain, enabled entry, so a row spells out just what differs from that.
MenuEntrySnapshot entry(MenuItemKind kind, std::string id, std::string text, bool enabled = true,
                        bool checked = false, std::optional<std::string> accelerator = {},
                        std::vector<MenuEntrySnapshot> children = {}) {
  return {kind,    std::move(id),          std::move(text),    enabled,
          checked, std::move(accelerator), std::move(children)};
}
// A separator reads back with empty id and text, and as enabled.
const MenuEntrySnapshot kSeparator = entry(MenuItemKind::Separator, "", "");

// Four bytes per pixel, so image(2, 1) holds 8 bytes. Widening `w` first makes the whole product a
// `size_t`; in 32 bits it could wrap. `fill` gives images different contents.
TrayImage image(std::uint32_t w, std::uint32_t h, std::uint8_t fill = 7) {
  return TrayImage{std::vector<std::uint8_t>(std::size_t{w} * h * 4, fill), w, h};
}

// Starting from settings, updates, models, the separator goes in at 0 and pushes the rest down.
// Quit at 4 is then the end of a four-entry menu. Removing updates leaves separator, settings,
// models, quit.
TEST(ShellMenus, TheTreeReadsBackInOrderAfterAppendInsertAndRemove) {
  Fixture f;
  const AppHandle app = f.handle();
  auto settings = ok(MenuItem::item(app, "settings", "Settings...", true, "Ctrl+,"));
  auto updates = ok(MenuItem::item(app, "check_updates", "Check for Updates...", false, {}));
  auto models = ok(MenuItem::submenu(app, "model_submenu", "Model", true));
  auto menu = ok(Menu::with_items(app, {settings, updates, models}));
  // Appended after the submenu went into the menu: it is the same submenu.
  ASSERT_TRUE(models.append(ok(MenuItem::check_item(app, "model_select:a", "A", true, true))));
  ASSERT_TRUE(models.append(ok(MenuItem::check_item(app, "model_select:b", "B", false, false))));
  ASSERT_TRUE(menu.insert(ok(MenuItem::separator(app)), 0));
  ASSERT_TRUE(menu.insert(ok(MenuItem::item(app, "quit", "Quit", true, "Ctrl+Q")), 4));
  ASSERT_TRUE(menu.remove(updates));

  EXPECT_THAT(
      testing::menu_tree(menu),
      ElementsAre(kSeparator,
                  entry(MenuItemKind::Item, "settings", "Settings...", true, false, "Ctrl+,"),
                  entry(MenuItemKind::Submenu, "model_submenu", "Model", true, false, {},
                        {entry(MenuItemKind::CheckItem, "model_select:a", "A", true, true),
                         entry(MenuItemKind::CheckItem, "model_select:b", "B", false, false)}),
                  entry(MenuItemKind::Item, "quit", "Quit", true, false, "Ctrl+Q")));
  EXPECT_EQ(models.kind(), MenuItemKind::Submenu);
  EXPECT_EQ(models.id(), "model_submenu");
}

// Each rejected change must report its error kind and leave the trees as they were. `inner`
// already sits in `outer`, so putting `outer` into `inner` would close a loop that a walk over the
// tree could never leave.
TEST(ShellMenus, WrongChangesFailAndChangeNothing) {
  Fixture f;
  const AppHandle app = f.handle();
  auto item = ok(MenuItem::item(app, "settings", "Settings", true, {}));
  auto outer = ok(MenuItem::submenu(app, "outer", "Outer", true));
  auto inner = ok(MenuItem::submenu(app, "inner", "Inner", true));
  ASSERT_TRUE(outer.append(inner));
  auto menu = ok(Menu::with_items(app, {item}));
  // Equal to `item` in id, text and state, yet a separate entry. Removal goes by identity, so the
  // menu must answer NotFound and keep its own.
  const auto stranger = ok(MenuItem::item(app, "settings", "Settings", true, {}));

  const struct {
    const char* name;
    std::function<Status()> call;
    ErrorKind kind;
  } cases[] = {
      {"append to an item", [&] { return item.append(inner); }, ErrorKind::InvalidInput},
      {"a submenu into itself", [&] { return outer.append(outer); }, ErrorKind::InvalidInput},
      {"a submenu into its child", [&] { return inner.append(outer); }, ErrorKind::InvalidInput},
      {"insert past the end", [&] { return menu.insert(inner, 2); }, ErrorKind::InvalidInput},
      {"remove an entry of the same id", [&] { return menu.remove(stranger); },
       ErrorKind::NotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto failed = c.call();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, c.kind);
  }
  EXPECT_THAT(testing::menu_tree(menu),
              ElementsAre(entry(MenuItemKind::Item, "settings", "Settings")));
  EXPECT_EQ(testing::menu_tree(outer).children.size(), 1u);
  EXPECT_TRUE(testing::menu_tree(inner).children.empty());
  // `inner` is still a child of `outer` at this point, so an entry may be placed in more than one
  // parent.
  EXPECT_TRUE(menu.insert(inner, 1));  // at the end is fine
}

// Before the build both the handle and the control report no tray. Afterwards the test sets values
// through the handle and reads them from the control, so a setter that returns success without
// effect is caught.
TEST(ShellTray, BuiltAndChangedAsTheControlReadsIt) {
  Fixture f;
  const AppHandle app = f.handle();
  EXPECT_FALSE(app.tray().has_value());
  EXPECT_FALSE(f.control.tray_state().has_value());

  TrayIconOptions options;
  options.icon = image(2, 1);
  options.tooltip = "Noru v4.1.1";
  options.menu = ok(Menu::with_items(app, {ok(MenuItem::item(app, "quit", "Quit", true, {}))}));
  options.show_menu_on_left_click = false;
  ASSERT_TRUE(app.build_tray(std::move(options)));
  auto state = f.control.tray_state();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->icon, image(2, 1));
  EXPECT_EQ(state->tooltip, "Noru v4.1.1");
  ASSERT_TRUE(state->menu.has_value());
  EXPECT_THAT(*state->menu, ElementsAre(entry(MenuItemKind::Item, "quit", "Quit")));
  EXPECT_FALSE(state->show_menu_on_left_click);
  EXPECT_TRUE(state->is_visible);

  // Found again through the application, as code that did not build it finds it.
  auto tray = app.tray();
  ASSERT_TRUE(tray.has_value());
  ASSERT_TRUE(tray->set_icon(image(1, 1, 9)));
  ASSERT_TRUE(tray->set_tooltip("busy"));
  // Taking the menu away reads back as no menu, which is distinct from a menu without entries.
  ASSERT_TRUE(tray->set_menu(std::nullopt));
  ASSERT_TRUE(tray->set_visible(false));
  state = f.control.tray_state();
  EXPECT_EQ(state->icon, image(1, 1, 9));
  EXPECT_EQ(state->tooltip, "busy");
  EXPECT_FALSE(state->menu.has_value());
  EXPECT_FALSE(state->is_visible);

  // The tray is hidden and has no menu by now, but it still counts as built, so a second build is
  // refused.
  auto second = app.build_tray(TrayIconOptions{});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "the tray icon is already built");
}

// An image is valid when it has exactly width × height × 4 bytes, and both building the tray and
// changing its icon must check this.
TEST(ShellTray, AnImageWhoseBytesDoNotMatchItsSizeIsRefused) {
  Fixture f;
  TrayImage short_by_one = image(2, 2);
  short_by_one.rgba.pop_back();
  // The first needs 16 bytes and has 15; the second needs none and has 4. The third would need
  // nearly 2^66 bytes, more than a 64-bit size can hold, so the check must not rely on a product
  // that wrapped round.
  const TrayImage cases[] = {short_by_one, TrayImage{{1, 2, 3, 4}, 0, 1},
                             TrayImage{{}, 0xffffffff, 0xffffffff}};
  for (const TrayImage& bad : cases) {
    TrayIconOptions options;
    options.icon = bad;
    auto built = f.handle().build_tray(std::move(options));
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().kind, ErrorKind::InvalidInput);
  }
  // This succeeds only if the refused builds above left no tray behind; otherwise it would fail as
  // already built.
  ASSERT_TRUE(f.handle().build_tray(TrayIconOptions{}));  // 0×0, no bytes
  for (const TrayImage& bad : cases) EXPECT_FALSE(f.handle().tray()->set_icon(bad));
  EXPECT_EQ(f.control.tray_state()->icon, TrayImage{});
}

// For each operation: fail once, compare the state before and after, succeed, fail repeatedly,
// then clear the switch. The rows share one app and run in order. BuildTray has to precede the
// SetTray rows, because its successful call creates the tray that they dereference.
TEST(ShellDesktop, EachOperationFailsThroughItsOwnSwitch) {
  Fixture f;
  const AppHandle app = f.handle();
  auto sub = ok(MenuItem::submenu(app, "sub", "Sub", true));
  auto leaf = ok(MenuItem::item(app, "leaf", "Leaf", true, {}));
  auto menu = ok(Menu::with_items(app, {leaf}));
  // Drops the value of a result so that calls with different return types fit the same `Status`
  // function type.
  const auto void_of = [](auto result) { return result.map([](auto&&) {}); };
  const std::function<Status()> build_tray = [&] {
    return void_of(app.build_tray(TrayIconOptions{}));
  };

  const struct {
    DesktopOp op;
    std::function<Status()> call;
  } cases[] = {
      {DesktopOp::MenuItem, [&] { return void_of(MenuItem::item(app, "a", "A", true, {})); }},
      {DesktopOp::CheckMenuItem,
       [&] { return void_of(MenuItem::check_item(app, "a", "A", true, false)); }},
      {DesktopOp::Submenu, [&] { return void_of(MenuItem::submenu(app, "a", "A", true)); }},
      {DesktopOp::Separator, [&] { return void_of(MenuItem::separator(app)); }},
      {DesktopOp::Menu, [&] { return void_of(Menu::with_items(app, {})); }},
      {DesktopOp::SubmenuAppend, [&] { return sub.append(ok(MenuItem::separator(app))); }},
      {DesktopOp::MenuInsert, [&] { return menu.insert(ok(MenuItem::separator(app)), 0); }},
      {DesktopOp::MenuRemove,
       [&]() -> Status {
         // Puts the leaf back after a successful removal, so the row can be called again. When the
         // removal fails, the macro returns first and the insert is not reached.
         NORU_TRY(menu.remove(leaf));
         return menu.insert(leaf, 0);
       }},
      {DesktopOp::BuildTray, build_tray},
      {DesktopOp::SetTrayIcon, [&] { return app.tray()->set_icon(image(1, 1)); }},
      {DesktopOp::SetTrayMenu, [&] { return app.tray()->set_menu(menu); }},
      {DesktopOp::SetTrayTooltip, [&] { return app.tray()->set_tooltip("t"); }},
      {DesktopOp::SetTrayVisible, [&] { return app.tray()->set_visible(false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    f.control.fail_desktop_op(c.op, "no tray area");
    // Taken before the failing call, because an operation that reports an error must not have
    // changed anything halfway.
    const auto menu_before = testing::menu_tree(menu);
    const auto sub_before = testing::menu_tree(sub);
    const auto tray_before = f.control.tray_state();
    auto failed = c.call();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "no tray area");
    EXPECT_EQ(testing::menu_tree(menu), menu_before);
    EXPECT_EQ(testing::menu_tree(sub), sub_before);
    EXPECT_EQ(f.control.tray_state().has_value(), tray_before.has_value());
    if (tray_before) {
      EXPECT_EQ(f.control.tray_state()->icon, tray_before->icon);
      EXPECT_EQ(f.control.tray_state()->is_visible, tray_before->is_visible);
    }
    // The same call now passes, which shows that the earlier error came from the switch and not
    // from the arguments.
    ASSERT_TRUE(c.call().has_value()) << "once";

    f.control.fail_desktop_op(c.op, "gone", Control::Times::Always);
    EXPECT_FALSE(c.call().has_value());
    EXPECT_FALSE(c.call().has_value());
    // Replaces the lasting failure with a single one, which the next call uses up. Left on, it
    // would spill into later rows: SubmenuAppend, for one, creates a separator and would trip over
    // the Separator switch.
    f.control.fail_desktop_op(c.op, "", Control::Times::Once);
    (void)c.call();  // spends the switch
  }
}

// The handlers capture locals by reference, and those locals must live until the queue has been
// pumped. The first event is fired before a tray exists and has to be refused as NotFound.
TEST(ShellTray, InjectedEventsReachTheHandlersOnTheMainThread) {
  Fixture f;
  const AppHandle app = f.handle();
  EXPECT_EQ(f.control.fire_tray_menu_event("quit").error().kind, ErrorKind::NotFound);

  std::vector<std::string> ids;
  std::vector<TrayIconEvent> events;
  bool always_on_main = true;
  TrayIconOptions options;
  options.on_menu_event = [&](const AppHandle& a, const std::string& id) {
    // Stays false once a handler has run on the wrong thread, so one check at the end covers all
    // calls.
    always_on_main = always_on_main && a.is_main_thread();
    ids.push_back(id);
  };
  options.on_tray_icon_event = [&](const AppHandle& a, const TrayIconEvent& event) {
    always_on_main = always_on_main && a.is_main_thread();
    events.push_back(event);
  };
  ASSERT_TRUE(app.build_tray(std::move(options)));

  const TrayIconEvent double_left{TrayIconEventKind::DoubleClick, MouseButton::Left,
                                  MouseButtonState::Down};
  const TrayIconEvent right_up{TrayIconEventKind::Click, MouseButton::Right, MouseButtonState::Up};
  // The tray has no menu here: an injected menu event passes its id on without looking for a
  // matching entry.
  ASSERT_TRUE(f.control.fire_tray_menu_event("language_select:de"));
  ASSERT_TRUE(f.control.fire_tray_icon_event(double_left));
  ASSERT_TRUE(f.control.fire_tray_icon_event(right_up));
  ASSERT_TRUE(f.control.fire_tray_menu_event("quit"));
  EXPECT_TRUE(ids.empty());  // queued, not run on the injecting call
  EXPECT_TRUE(events.empty());

  // Two menu and two icon events make four tasks. Their order is kept within each kind, as the two
  // lists show.
  EXPECT_EQ(f.control.run_main_thread(), 4u);
  EXPECT_THAT(ids, ElementsAre("language_select:de", "quit"));
  EXPECT_THAT(events, ElementsAre(double_left, right_up));
  EXPECT_TRUE(always_on_main);
}

// An empty list and a missing primary monitor are valid answers that callers must handle. The left
// monitor begins at x = -1920, so positions are signed.
TEST(ShellDesktop, MonitorsAreWhatTheControlSetsNoneAllowed) {
  Fixture f;
  const AppHandle app = f.handle();
  EXPECT_TRUE(app.available_monitors().empty());
  EXPECT_FALSE(app.primary_monitor().has_value());

  const Monitor left{"left", {-1920, 0}, {1920, 1080}, 1.0, {{-1920, 0}, {1920, 1040}}};
  const Monitor right{"right", {0, 0}, {2560, 1440}, 1.5, {{0, 0}, {2560, 1392}}};
  f.control.set_monitors({left, right}, right);
  EXPECT_THAT(app.available_monitors(), ElementsAre(left, right));
  EXPECT_EQ(app.primary_monitor(), right);

  f.control.set_monitors({left}, std::nullopt);
  EXPECT_THAT(app.available_monitors(), ElementsAre(left));
  EXPECT_FALSE(app.primary_monitor().has_value());

  // As the system reports them: every monitor is listed, the scale is whole DPI over 96.
  const Monitor odd{"odd", {0, 0}, {1280, 720}, 1.1, {{0, 0}, {1280, 720}}};
  // 1.1 × 96 is 105.6, which rounds to 106 DPI and reads back as about 1.104. The scales 1.0 and
  // 1.5 give 96 and 144 exactly and come back unchanged. `odd` is passed just as the primary, yet
  // it joins the list after `left`.
  f.control.set_monitors({left}, odd);
  Monitor reported = odd;
  reported.scale_factor = 106 / 96.0;
  EXPECT_THAT(app.available_monitors(), ElementsAre(left, reported));
  EXPECT_EQ(app.primary_monitor(), reported);
}

// Covers both ways to run the loop: pumped by the test itself, and run by `built->run()` on a
// thread of its own. In the second, the thread that built the app is not the main thread.
TEST(ShellMainThread, OnlyTheThreadThatRunsTheLoopIsTheMainThread) {
  {
    Fixture f;
    const AppHandle app = f.handle();
    EXPECT_FALSE(app.is_main_thread());  // no loop yet
    std::optional<bool> in_task;
    ASSERT_TRUE(app.run_on_main_thread([&] { in_task = app.is_main_thread(); }));
    f.control.run_main_thread();
    EXPECT_EQ(in_task, true);
    EXPECT_TRUE(app.is_main_thread());  // the pumping thread, between pumps too
    // The async policy forces a new thread. Without it the call may be deferred and run inside
    // `get()` on this very thread, which is the main one.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return app.is_main_thread(); }).get());
  }
  {
    Control control(Control::Mode::Threaded);
    auto built = control.build();
    ASSERT_TRUE(built.has_value());
    const AppHandle app = built->handle();
    std::promise<bool> in_task;
    // Queued before the loop starts, and run once it does. `exit` makes `run()` return, without
    // which the join below would hang.
    ASSERT_TRUE(app.run_on_main_thread([&] {
      in_task.set_value(app.is_main_thread());
      app.exit(0);
    }));
    std::thread loop([&] { built->run(); });
    EXPECT_TRUE(in_task.get_future().get());
    EXPECT_FALSE(app.is_main_thread());
    loop.join();
  }
}

}  // namespace
}  // namespace noru::shell
