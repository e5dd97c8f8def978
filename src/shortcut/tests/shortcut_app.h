#pragma once
// The shortcut tests' applications: the global-shortcut plugin over the hot-key stand-in, and
// the zalto-keys back end over a listener the test feeds.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/sync/channel.h"
#include "noru_test/eventually.h"
#include "noru_test/temp_dir.h"
#include "settings/settings_store.h"
#include "shell/plugins/plugins_win32.h"
#include "shell/testing/control.h"
#include "shortcut/zalto_keys.h"
#include "win32/testing/dpapi.h"
#include "win32/testing/hotkey.h"
#include "win32/testing/input.h"
#include "zalto_keys/listener.h"
#include "zalto_keys/manager.h"

namespace noru::shortcut_test {

// An application with the global-shortcut plugin, in manual mode: runtime tasks run when the
// test says so.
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
    win32sim::reset_input();  // keys left down by a press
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

using noru::test_support::eventually;

// Makes the zalto-keys back end start over a listener fed through the returned sender.
inline Sender<zalto_keys::KeyEvent> feed_zalto_keys(const shell::AppHandle& app) {
  auto [sender, receiver] = make_channel<zalto_keys::KeyEvent>();
  auto events = std::make_shared<Receiver<zalto_keys::KeyEvent>>(std::move(receiver));
  app.manage(std::make_shared<HotkeyManagerFactory>(HotkeyManagerFactory{[events] {
    return zalto_keys::HotkeyManager::with_listener(
        zalto_keys::HookListener::from_channel(std::move(*events)), nullptr);
  }}));
  return std::move(sender);
}

// The zalto-keys back end, started, over a listener the test feeds with key events.
struct ZaltoKeysApp : ShortcutApp {
  ZaltoKeysApp() : ShortcutApp(KeyboardImplementation::ZaltoKeys), keys(feed_zalto_keys(handle())) {
    EXPECT_TRUE(init_zalto_keys_backend(handle()));
  }
  ZaltoKeysState& state() const { return handle().state<ZaltoKeysState>(); }
  Status add(std::string id, std::string chord) const {
    return register_zalto_keys_shortcut(state(), binding(std::move(id), std::move(chord)));
  }
  Status remove(std::string id) const {
    return unregister_zalto_keys_shortcut(handle(), binding(std::move(id), ""));
  }
  // Ctrl held, `key` pressed and released.
  void tap_ctrl(zalto_keys::Key key) const {
    using zalto_keys::Modifiers;
    keys.send({Modifiers::CTRL_LEFT, std::nullopt, true, Modifiers::CTRL_LEFT});
    keys.send({Modifiers::CTRL_LEFT, key, true, std::nullopt});
    keys.send({Modifiers::CTRL_LEFT, key, false, std::nullopt});
    keys.send({Modifiers{}, std::nullopt, false, Modifiers::CTRL_LEFT});
  }

  Sender<zalto_keys::KeyEvent> keys;
};

}  // namespace noru::shortcut_test
