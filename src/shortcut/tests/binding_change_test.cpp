/*
 * Drives the binding commands, mostly through the command table as text in and text out, and
 * compares the answers with the stored settings and with the hotkeys that the simulated Windows
 * layer holds. Table rows each build a fresh application, so no row sees the settings of another.
 * Tests that need live chords register the start-up set first. The later tests cover start-up and
 * the switch between back ends, including a low-level back end that fails to start.
 */
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_call.h"
#include "commands/command_table.h"
#include "core/json/json.h"
#include "noru_test/log_capture.h"
#include "shortcut/backend_switch.h"
#include "shortcut/binding_change.h"
#include "shortcut/global_shortcut.h"
#include "shortcut/shortcut.h"
#include "shortcut/tests/shortcut_app.h"

namespace noru {
namespace {

using test_support::LogCapture;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace shortcut_test;

// The application's commands, called as the web UI calls them.
struct CommandApp : ShortcutApp {
  explicit CommandApp(KeyboardImplementation impl = KeyboardImplementation::Tauri)
      : ShortcutApp(impl) {
    // With the whole table registered, a call also covers the parsing of the arguments and the
    // JSON of the answer.
    register_command_table(dispatcher);
  }
  CallAnswer call(std::string name, std::string_view args) {
    return test_support::call_command(dispatcher, control, handle(), std::move(name), args);
  }
  // Reads the stored chord, which says nothing about what is registered; the tests check that
  // separately. An unknown id throws and so fails the test.
  std::string chord(std::string_view id) const {
    return load_or_create_app_settings(handle()).bindings.at(std::string(id)).current_binding;
  }
  CommandDispatcher dispatcher;
};

// A command's error arrives as a JSON value, here a string, so comparing with this demands the
// exact text.
CallAnswer failure(std::string_view text) { return tl::unexpected(nlohmann::json(text)); }

// The answer of a change that stored `chord` for the default "transcribe" binding.
std::string transcribe_moved_to(std::string_view chord) {
  // Doubled braces are fmt's escape for one literal brace, and the single {} takes the chord.
  // default_binding stays ctrl+space because a change moves only current_binding. The result is
  // compared as text, so the order of the members counts.
  return fmt::format(
      R"({{"success":true,"binding":{{"id":"transcribe","name":"Transcribe","description":)"
      R"("Converts your speech into text.","default_binding":"ctrl+space","current_binding":)"
      R"("{}"}},"error":null}})",
      chord);
}

// The chord of the default "transcribe" binding, in the terms of the Windows hotkey API.
bool ctrl_space_registered() { return win32sim::is_hotkey_registered(MOD_CONTROL, VK_SPACE); }

// Refusals come in two forms. A blank chord or one without a main key fails the call itself, while
// an unknown id or a chord that cannot be registered gives a normal answer with success false.
TEST(ChangeBinding, MovesTheChordOrKeepsTheOldOne) {
  const std::string main_key =
      "Tauri shortcuts must include a main key (letter, number, F-key, etc.) in addition to "
      "modifiers";
  const struct {
    std::string_view name;
    KeyboardImplementation impl;
    std::string args;
    bool fails;
    std::string answer;  // the failure's text, or the start of the answer
    std::string stored;  // "transcribe"'s chord afterwards
    bool old_live;       // ctrl+space still registered
  } cases[] = {
      {"blank chord", KeyboardImplementation::Tauri, R"({"id":"transcribe","binding":"  "})", true,
       "Binding cannot be empty", "ctrl+space", true},
      {"unknown id", KeyboardImplementation::Tauri, R"({"id":"nope","binding":"alt+j"})", false,
       R"({"success":false,"binding":null,"error":"Binding with id 'nope' not found in defaults"})",
       "ctrl+space", true},
      {"no main key", KeyboardImplementation::Tauri, R"({"id":"transcribe","binding":"ctrl+alt"})",
       true, main_key, "ctrl+space", true},
      {"held elsewhere", KeyboardImplementation::Tauri, R"({"id":"transcribe","binding":"alt+k"})",
       false,
       R"({"success":false,"binding":null,"error":"Failed to register shortcut: Couldn't )"
       R"(register shortcut 'alt+k': )",
       "ctrl+space", true},
      {"moved", KeyboardImplementation::Tauri, R"({"id":"transcribe","binding":"alt+j"})", false,
       transcribe_moved_to("alt+j"), "alt+j", false},
      {"none takes anything", KeyboardImplementation::None,
       R"({"id":"transcribe","binding":"not a chord"})", false, transcribe_moved_to("not a chord"),
       "not a chord", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandApp app(c.impl);
    if (c.impl == KeyboardImplementation::Tauri) register_all_global_shortcuts(app.handle());
    // Alt+K is taken in each row, but only the row that asks for it meets the conflict.
    ASSERT_TRUE(win32sim::register_hotkey_elsewhere(MOD_ALT, 'K'));
    auto got = app.call("change_binding", c.args);
    if (c.fails) {
      EXPECT_EQ(got, failure(c.answer));
    } else {
      ASSERT_TRUE(got) << got.error();
      // Compared by its start, because the expected text of the "held elsewhere" row stops before
      // the reason that follows the colon.
      EXPECT_THAT(*got, StartsWith(c.answer));
    }
    EXPECT_EQ(app.chord("transcribe"), c.stored);
    // In the "moved" row old_live is false, so this shows that the old chord was released, and the
    // next check that alt+j took its place. In the failing rows it shows that the old chord is
    // still held.
    EXPECT_EQ(ctrl_space_registered(), c.old_live && c.impl == KeyboardImplementation::Tauri);
    EXPECT_EQ(win32sim::is_hotkey_registered(MOD_ALT, 'J'), c.stored == "alt+j");
  }
}

// Cancel is live only while armed, so a change must check and store its chord without registering
// it.
TEST(ChangeBinding, CancelIsValidatedLikeTheOthersButNotRegistered) {
  using K = KeyboardImplementation;
  // An oversized chord has to be refused like any other unusable text.
  const std::string huge(100'000, 'a');
  const struct {
    std::string_view name;
    K impl;
    std::string chord;
    bool refused;
  } cases[] = {
      {"garbage", K::Tauri, "garbage!!+++", true},
      {"100,000 characters", K::Tauri, huge, true},
      {"no main key", K::Tauri, "ctrl+alt", true},
      {"garbage for zalto-keys", K::ZaltoKeys, "garbage!!+++", true},
      {"the default", K::Tauri, "escape", false},
      {"a chord", K::Tauri, "alt+q", false},
      {"a chord for zalto-keys", K::ZaltoKeys, "alt+q", false},
      {"none takes anything", K::None, "garbage!!+++", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandApp app(c.impl);
    // f9 is no chord of any row, so a stored change shows even in the row that asks for the
    // default, escape.
    update_settings(app.handle(),
                    [](AppSettings& s) { s.bindings.at("cancel").current_binding = "f9"; });
    const AppSettings before = load_or_create_app_settings(app.handle());
    auto got =
        app.call("change_binding", nlohmann::json{{"id", "cancel"}, {"binding", c.chord}}.dump());
    if (c.refused) {
      // Comparing the whole settings also catches a refusal that altered some other field.
      EXPECT_EQ(load_or_create_app_settings(app.handle()), before);
      // The same refusal the other bindings get.
      auto transcribe = app.call("change_binding",
                                 nlohmann::json{{"id", "transcribe"}, {"binding", c.chord}}.dump());
      ASSERT_FALSE(transcribe);
      EXPECT_EQ(got, failure(transcribe.error().get<std::string>()));
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    // Built from the binding as it was, with only the chord replaced, so the name, description and
    // default must come back unchanged.
    ShortcutBinding stored = before.bindings.at("cancel");
    stored.current_binding = c.chord;
    EXPECT_EQ(*got, json::write_to_text([&](json::Sink& out) {
      json::write_value(out, BindingResponse{true, stored, std::nullopt});
    }));
    EXPECT_EQ(app.chord("cancel"), c.chord);
    // Two rows store alt+q, yet the hotkey must stay free in both.
    EXPECT_FALSE(win32sim::is_hotkey_registered(MOD_ALT, 'Q'));
  }
  // The loop compares the refusals of two bindings only with each other; this pins the text
  // itself.
  CommandApp app;
  EXPECT_EQ(app.call("change_binding", R"({"id":"cancel","binding":"ctrl+alt"})"),
            failure("Tauri shortcuts must include a main key (letter, number, F-key, etc.) in "
                    "addition to modifiers"));
}

TEST(ResetBinding, UsesTheStoredDefault) {
  CommandApp app;
  register_all_global_shortcuts(app.handle());
  EXPECT_EQ(app.call("reset_binding", R"({"id":"nope"})"),
            failure("Binding with id 'nope' not found"));
  // The binding already holds ctrl+space, so this moves it onto its own chord. That must succeed
  // and not count as a conflict with its own registration.
  EXPECT_EQ(app.call("reset_binding", R"({"id":"transcribe"})"),
            CallAnswer(transcribe_moved_to("ctrl+space")));
  EXPECT_TRUE(ctrl_space_registered());

  // The reset reads the default stored with the binding: this blank one makes it fail, where the
  // built-in ctrl+space would have passed.
  update_settings(app.handle(),
                  [](AppSettings& s) { s.bindings.at("transcribe").default_binding = " "; });
  EXPECT_EQ(app.call("reset_binding", R"({"id":"transcribe"})"),
            failure("Binding cannot be empty"));
  // The failed reset must leave the live registration in place.
  EXPECT_TRUE(ctrl_space_registered());
}

TEST(SuspendAllBindings, TakesAllButCancelOffAndResumeHonoursPostProcessing) {
  CommandApp app;
  // Post-processing is switched on before the start-up set is registered, because its binding is
  // skipped otherwise. Cancel gets alt+q so that its hotkey can be told from the others.
  update_settings(app.handle(), [](AppSettings& s) {
    s.post_process_enabled = true;
    s.bindings.at("cancel").current_binding = "alt+q";
  });
  register_all_global_shortcuts(app.handle());
  cancel_shortcut_armed().store(true);
  // This only queues the reconciliation; run_runtime carries it out, which is why the flag may be
  // cleared just after it. No further task is spawned, so the cancel chord stays registered.
  spawn_shortcut_task(app.handle());
  app.control.run_runtime();
  cancel_shortcut_armed().store(false);  // process-wide: the next test starts unarmed
  // Ctrl+Shift+Space, the chord that the post-processing binding holds after start-up.
  const UINT post = MOD_CONTROL | MOD_SHIFT;
  ASSERT_TRUE(ctrl_space_registered() && win32sim::is_hotkey_registered(post, VK_SPACE));

  // A command without a result answers with the JSON text null.
  EXPECT_EQ(app.call("suspend_all_bindings", "{}"), CallAnswer(std::string("null")));
  EXPECT_FALSE(ctrl_space_registered() || win32sim::is_hotkey_registered(post, VK_SPACE));
  EXPECT_TRUE(win32sim::is_hotkey_registered(MOD_ALT, 'Q'));

  // Changed while the bindings are suspended, so resume has to follow the current settings and not
  // a list of what was taken off: ctrl+space returns and ctrl+shift+space does not.
  update_settings(app.handle(), [](AppSettings& s) { s.post_process_enabled = false; });
  EXPECT_EQ(app.call("resume_all_bindings", "{}"), CallAnswer(std::string("null")));
  EXPECT_TRUE(ctrl_space_registered());
  EXPECT_FALSE(win32sim::is_hotkey_registered(post, VK_SPACE));
}

// A zalto-keys start that fails, as when the hook cannot be installed.
void make_zalto_keys_fail(const shell::AppHandle& app) {
  // The factory is found as managed state, so a test must call this before anything starts the
  // back end.
  app.manage(std::make_shared<HotkeyManagerFactory>(HotkeyManagerFactory{[] {
    return zalto_keys::HotkeyResult<zalto_keys::HotkeyManager>(
        tl::unexpected(zalto_keys::HotkeyError{zalto_keys::HotkeyErrorKind::Platform, "no hook"}));
  }}));
}

// Keeps the order of emission; an empty result means that no change was announced.
std::vector<std::string> settings_events(const ShortcutApp& app) {
  std::vector<std::string> out;
  for (const auto& e : app.control.emitted())
    if (e.event == "settings-changed") out.push_back(e.payload);
  return out;
}

TEST(InitializeShortcuts, RegistersOnceAndFallsBackToGlobalShortcuts) {
  {
    CommandApp app;
    LogCapture logs;
    EXPECT_EQ(app.call("initialize_shortcuts", "{}"), CallAnswer(std::string("null")));
    EXPECT_TRUE(ctrl_space_registered());
    // Taken off by hand, so that a second initialisation that registered again would show. The
    // chord must stay off.
    unregister_global_shortcut(app.handle(), app.binding("transcribe", "ctrl+space"));
    EXPECT_EQ(app.call("initialize_shortcuts", "{}"), CallAnswer(std::string("null")));
    EXPECT_FALSE(ctrl_space_registered());
    EXPECT_THAT(logs.lines(),
                Contains("DEBUG noru_app_lib::shortcut Shortcuts already initialized"));
  }
  {
    CommandApp app(KeyboardImplementation::ZaltoKeys);
    make_zalto_keys_fail(app.handle());
    LogCapture logs;
    initialize_shortcuts(app.handle());
    EXPECT_THAT(logs.lines(), Contains(StartsWith("ERROR noru_app_lib::shortcut Failed to "
                                                  "initialize zalto-keys shortcuts: ")));
    // The fallback is written to the settings and not merely used for this run.
    EXPECT_EQ(load_or_create_app_settings(app.handle()).keyboard_implementation,
              KeyboardImplementation::Tauri);
    EXPECT_TRUE(ctrl_space_registered());
    // A start that fell back counts as initialised too.
    EXPECT_TRUE(app.handle().try_state<ShortcutsInitialized>());
  }
  {
    CommandApp app(KeyboardImplementation::None);
    LogCapture logs;
    initialize_shortcuts(app.handle());
    EXPECT_THAT(logs.lines(), Contains("INFO noru_app_lib::shortcut Built-in keyboard shortcuts "
                                       "disabled; use CLI flags or signals"));
    EXPECT_FALSE(ctrl_space_registered());
  }
}

// Covers an unchanged value, a value in another case and a real switch to none. None of these
// resets a chord, so reset_bindings stays empty throughout.
TEST(ChangeKeyboardImplementation, MovesTheBindingsBetweenGlobalShortcutsAndNone) {
  const struct {
    std::string_view name;
    KeyboardImplementation from;
    std::string_view argument;
    KeyboardImplementation stored;
    bool announced;
  } cases[] = {
      {"same value", KeyboardImplementation::Tauri, "tauri", KeyboardImplementation::Tauri, false},
      {"capitalised text", KeyboardImplementation::None, "Tauri", KeyboardImplementation::Tauri,
       true},
      {"to none", KeyboardImplementation::Tauri, "none", KeyboardImplementation::None, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandApp app(c.from);
    register_all_global_shortcuts(app.handle());
    // Matters only in the row without an announcement, where an unchanged setting must leave the
    // registration as it was.
    const bool was_live = ctrl_space_registered();
    auto got = app.call("change_keyboard_implementation_setting",
                        fmt::format(R"({{"implementation":"{}"}})", c.argument));
    EXPECT_EQ(got, CallAnswer(std::string(R"({"success":true,"reset_bindings":[]})")));
    EXPECT_EQ(load_or_create_app_settings(app.handle()).keyboard_implementation, c.stored);
    EXPECT_EQ(ctrl_space_registered(),
              c.announced ? c.stored == KeyboardImplementation::Tauri : was_live);
    std::vector<std::string> events;
    // The announced value is the argument as sent: the capitalised row expects "Tauri" in the
    // event, although it stores the same setting as "tauri" would.
    if (c.announced)
      events.push_back(
          fmt::format(R"({{"setting":"keyboard_implementation","value":"{}","reset_bindings":[]}})",
                      c.argument));
    EXPECT_EQ(settings_events(app), events);
  }
}

TEST(ChangeKeyboardImplementation, AFirstSwitchToZaltoKeysStartsItAndNothingElse) {
  CommandApp app;
  register_all_global_shortcuts(app.handle());
  auto keys = feed_zalto_keys(app.handle());
  EXPECT_EQ(
      app.call("change_keyboard_implementation_setting", R"({"implementation":"zalto_keys"})"),
      CallAnswer(std::string(R"({"success":true,"reset_bindings":[]})")));
  EXPECT_FALSE(ctrl_space_registered());
  EXPECT_TRUE(app.handle().try_state<ZaltoKeysState>());
  // Unlike the switches between global shortcuts and none, this path announces no change.
  EXPECT_THAT(settings_events(app), IsEmpty());
  // Held by zalto-keys now: a second binding on the chord is refused there.
  EXPECT_THAT(register_shortcut(app.handle(), app.binding("other", "ctrl+space")).error().message,
              StartsWith("Failed to register hotkey: Hotkey already registered: "));
}

// Starts from none, so finding the global shortcuts afterwards shows that a failed start falls
// back to them and not to the setting that was there before.
TEST(ChangeKeyboardImplementation, AFailedZaltoKeysStartRevertsToGlobalShortcuts) {
  CommandApp app(KeyboardImplementation::None);
  make_zalto_keys_fail(app.handle());
  auto got =
      app.call("change_keyboard_implementation_setting", R"({"implementation":"zalto_keys"})");
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().get<std::string>(),
              StartsWith("Failed to initialize ZaltoKeys: Failed to create HotkeyManager: "));
  EXPECT_EQ(load_or_create_app_settings(app.handle()).keyboard_implementation,
            KeyboardImplementation::Tauri);
  EXPECT_TRUE(ctrl_space_registered());
}

TEST(ChangeKeyboardImplementation, ResetsChordsTheNewBackEndCannotTake) {
  ZaltoKeysApp zalto;
  // Neither chord has a main key, which the global shortcuts demand, so either would be reset if
  // it were checked. Only "transcribe" is, and it returns to its default.
  update_settings(zalto.handle(), [](AppSettings& s) {
    s.bindings.at("transcribe").current_binding = "ctrl+shift";
    s.bindings.at("transcribe_with_post_process").current_binding = "alt";
  });
  // Called directly and not as a command, so the list of reset ids can be compared as a vector.
  auto got = change_keyboard_implementation_setting(zalto.handle(), "tauri");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->reset_bindings, std::vector<std::string>{"transcribe"});
  const AppSettings after = load_or_create_app_settings(zalto.handle());
  EXPECT_EQ(after.bindings.at("transcribe").current_binding, "ctrl+space");
  // Post-processing is off: that binding is neither checked nor registered.
  EXPECT_EQ(after.bindings.at("transcribe_with_post_process").current_binding, "alt");
  EXPECT_TRUE(ctrl_space_registered());
  EXPECT_EQ(settings_events(zalto),
            std::vector<std::string>{R"({"setting":"keyboard_implementation","value":"tauri",)"
                                     R"("reset_bindings":["transcribe"]})"});
  // The low-level back end lives on, holding nothing: the chord is free there again.
  EXPECT_TRUE(zalto.add("other", "ctrl+shift"));
}

}  // namespace
}  // namespace noru
