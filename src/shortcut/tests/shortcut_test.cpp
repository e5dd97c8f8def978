#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "settings/settings_store.h"
#include "shell/plugins_win32.h"
#include "shell/testing/control.h"
#include "shortcut/global_shortcut.h"
#include "shortcut/shortcut.h"
#include "shortcut/zalto_keys.h"
#include "win32/hotkey.h"
#include "win32/testing/dpapi.h"
#include "win32/testing/hotkey.h"

namespace noru {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using test_support::LogCapture;

// An application with the global-shortcut plugin, in manual mode: runtime tasks run when the
// test says so. `factory` is managed when given.
struct ShortcutApp {
  explicit ShortcutApp(KeyboardImplementation impl = KeyboardImplementation::Tauri)
      : control(shell::testing::Control::Mode::Manual) {
    win32sim::switch_user(dir / "config");
    shell::Builder builder;
    builder.app_data_dir(dir.path());
    builder.manage(std::make_shared<SettingsLock>());
    app.emplace(control.build(builder).value());
    EXPECT_TRUE(plugin.setup(handle()));
    update_settings(handle(), [&](AppSettings& s) { s.keyboard_implementation = impl; });
  }
  ~ShortcutApp() {
    app.reset();
    win32sim::reset_hotkeys();
    win32sim::reset_data_protection();
  }
  const shell::AppHandle handle() const { return app->handle(); }
  ShortcutBinding binding(std::string id, std::string chord) const {
    ShortcutBinding b = get_default_settings().bindings.at("transcribe");
    b.id = std::move(id);
    b.current_binding = std::move(chord);
    return b;
  }

  test_support::TempDir dir;
  shell::testing::Control control;
  shell::Plugin plugin = shell::global_shortcut_plugin(control.threads());
  std::optional<shell::App> app;
};

// Waits, without timing anything, until `done` holds (the shortcut thread works on its own).
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

TEST(ValidateGlobalShortcut, AppliesTheRulesInOrder) {
  const std::string main_key =
      "Tauri shortcuts must include a main key (letter, number, F-key, etc.) in addition to "
      "modifiers";
  const std::string fn = "The 'fn' key is not supported by the global shortcuts of the Tauri back end";
  const struct {
    std::string_view text;
    std::string message;  // empty: valid
  } cases[] = {
      {"", "Shortcut cannot be empty"},
      {"   ", "Shortcut cannot be empty"},
      {"ctrl+shift", main_key},
      {"Ctrl + Shift", main_key},
      {"command+option", main_key},
      {"fn+f5", fn},
      {"Function+A", fn},
      {"fn+ctrl+", fn},
      {"ctrl+", "Failed to parse shortcut 'ctrl+': invalid shortcut `ctrl+`: a part between two "
                "\"+\" is empty"},
      {"ctrl+space", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = validate_global_shortcut(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(got.has_value());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.message);
    }
  }
}

TEST(ValidateShortcutForImplementation, FollowsTheBackEnd) {
  using K = KeyboardImplementation;
  EXPECT_EQ(validate_shortcut_for_implementation("  ", K::ZaltoKeys).error().message,
            "Shortcut cannot be empty");
  EXPECT_TRUE(validate_shortcut_for_implementation("  ", K::None));
  EXPECT_TRUE(validate_shortcut_for_implementation("ctrl+ space", K::ZaltoKeys));
  EXPECT_THAT(validate_shortcut_for_implementation("ctrl +space", K::ZaltoKeys).error().message,
              HasSubstr("Invalid shortcut for ZaltoKeys: "));
  EXPECT_TRUE(validate_shortcut_for_implementation("ctrl+shift", K::ZaltoKeys));
  EXPECT_FALSE(validate_shortcut_for_implementation("ctrl+shift", K::Tauri));
}

TEST(GlobalShortcutBackEnd, RegistersOnceAndRoutesPresses) {
  ShortcutApp app;
  LogCapture logs;
  ASSERT_TRUE(register_global_shortcut(app.handle(), app.binding("test", "ctrl+shift+space")));
  EXPECT_EQ(register_global_shortcut(app.handle(), app.binding("other", "Control+Shift+Space"))
                .error()
                .message,
            "Shortcut 'Control+Shift+Space' is already in use");

  ASSERT_TRUE(win32sim::press_hotkey(MOD_CONTROL | MOD_SHIFT, VK_SPACE));
  ASSERT_TRUE(win32sim::release_hotkey(MOD_CONTROL | MOD_SHIFT, VK_SPACE));
  const std::string head = "WARN noru_app_lib::shortcut::handler No action defined in ACTION_MAP "
                           "for shortcut ID 'test'. Shortcut: 'Ctrl+Shift+Space', Pressed: ";
  EXPECT_TRUE(eventually([&] {
    auto lines = logs.lines();
    return std::ranges::count(lines, head + "true") == 1 &&
           std::ranges::count(lines, head + "false") == 1;
  }));

  ASSERT_TRUE(unregister_global_shortcut(app.handle(), app.binding("test", "Ctrl+Shift+Space")));
  EXPECT_FALSE(win32sim::is_hotkey_registered(MOD_CONTROL | MOD_SHIFT, VK_SPACE));
  EXPECT_THAT(unregister_global_shortcut(app.handle(), app.binding("test", "ctrl+")).error().message,
              HasSubstr("Failed to parse shortcut 'ctrl+' for unregistration: "));
}

TEST(GlobalShortcutBackEnd, AChordHeldElsewhereIsNotRegistered) {
  ShortcutApp app;
  ASSERT_TRUE(win32sim::register_hotkey_elsewhere(MOD_ALT, 'K'));
  auto got = register_global_shortcut(app.handle(), app.binding("test", "alt+k"));
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message, HasSubstr("Couldn't register shortcut 'alt+k': "));
  EXPECT_FALSE(shell::is_shortcut_registered(app.handle(), {MOD_ALT, 'K'}));
}

TEST(RegisterShortcut, FollowsTheSetting) {
  ShortcutApp none(KeyboardImplementation::None);
  EXPECT_TRUE(register_shortcut(none.handle(), none.binding("test", "not a chord")));
  EXPECT_TRUE(unregister_shortcut(none.handle(), none.binding("test", "not a chord")));

  ShortcutApp zalto(KeyboardImplementation::ZaltoKeys);
  EXPECT_EQ(register_shortcut(zalto.handle(), zalto.binding("test", "ctrl+k")).error().message,
            "ZaltoKeysState not initialized");
  EXPECT_EQ(unregister_shortcut(zalto.handle(), zalto.binding("test", "ctrl+k")).error().message,
            "ZaltoKeysState not initialized");
}

TEST(CancelShortcut, FollowsTheLastRequestWhateverTheTaskOrder) {
  ShortcutApp app;
  update_settings(app.handle(), [](AppSettings& s) { s.bindings.at("cancel").current_binding = "alt+q"; });
  register_cancel_shortcut(app.handle());
  unregister_cancel_shortcut(app.handle());
  app.control.run_runtime();
  EXPECT_FALSE(win32sim::is_hotkey_registered(MOD_ALT, 'Q'));

  register_cancel_shortcut(app.handle());
  app.control.run_runtime();
  EXPECT_TRUE(win32sim::is_hotkey_registered(MOD_ALT, 'Q'));

  // The chord changes while it is live: the one registered is the one taken off.
  update_settings(app.handle(), [](AppSettings& s) { s.bindings.at("cancel").current_binding = "alt+w"; });
  unregister_cancel_shortcut(app.handle());
  app.control.run_runtime();
  EXPECT_FALSE(win32sim::is_hotkey_registered(MOD_ALT, 'Q'));
  EXPECT_FALSE(win32sim::is_hotkey_registered(MOD_ALT, 'W'));
}

}  // namespace
}  // namespace noru
