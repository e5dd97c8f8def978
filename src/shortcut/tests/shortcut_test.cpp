/*
 * Tests chord validation, the two keyboard back ends, the cancel shortcut and the handler that
 * turns key events into actions. Global shortcuts run over simulated hot keys, which the tests
 * press and inspect directly; the zalto-keys back end gets key events from a channel. What a press
 * reached is read from the captured log, since a binding without an action leaves a warning with
 * its id and chord. Runtime tasks are in manual mode, so tasks spawned there wait until a test
 * runs them.
 */
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "actions/action_hooks.h"
#include "managers/audio/tests/fake_capture.h"
#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "settings/settings_store.h"
#include "shell/plugins/plugins_win32.h"
#include "shell/testing/control.h"
#include "shortcut/global_shortcut.h"
#include "shortcut/handler.h"
#include "shortcut/shortcut.h"
#include "shortcut/tests/shortcut_app.h"
#include "shortcut/zalto_keys.h"
#include "win32/hotkey.h"
#include "win32/testing/dpapi.h"
#include "win32/testing/hotkey.h"
#include "zalto_keys/listener.h"
#include "zalto_keys/manager.h"

namespace noru {
namespace {

using test_support::LogCapture;
using ::testing::Contains;
using ::testing::HasSubstr;
using namespace shortcut_test;

TEST(ValidateGlobalShortcut, AppliesTheRulesInOrder) {
  const std::string main_key =
      "Tauri shortcuts must include a main key (letter, number, F-key, etc.) in addition to "
      "modifiers";
  const std::string fn =
      "The 'fn' key is not supported by the global shortcuts of the Tauri back end";
  // Where a text breaks several rules, the first rule decides. "fn+ctrl+" has both an fn key and
  // an empty part and gets the fn message, so that check precedes parsing; "ctrl+" passes it and
  // fails in the parser. "fn+f5" is refused although it has a main key.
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
      {"ctrl+",
       "Failed to parse shortcut 'ctrl+': invalid shortcut `ctrl+`: a part between two "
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
  // With no back end nothing is checked, so even a blank text passes.
  EXPECT_TRUE(validate_shortcut_for_implementation("  ", K::None));
  // A space after the plus sign is accepted, one before it is not, as the next check shows.
  EXPECT_TRUE(validate_shortcut_for_implementation("ctrl+ space", K::ZaltoKeys));
  EXPECT_THAT(validate_shortcut_for_implementation("ctrl +space", K::ZaltoKeys).error().message,
              HasSubstr("Invalid shortcut for ZaltoKeys: "));
  // A chord of modifiers alone is valid for zalto-keys but not for Tauri, so a stored chord can
  // become invalid when the back end changes.
  EXPECT_TRUE(validate_shortcut_for_implementation("ctrl+shift", K::ZaltoKeys));
  EXPECT_FALSE(validate_shortcut_for_implementation("ctrl+shift", K::Tauri));
}

TEST(GlobalShortcutBackEnd, RegistersOnceAndRoutesPresses) {
  ShortcutApp app;
  LogCapture logs;
  ASSERT_TRUE(register_global_shortcut(app.handle(), app.binding("test", "ctrl+shift+space")));
  // A different spelling of the same chord still collides, because the parsed chords are compared.
  // The message quotes the text as it was passed in.
  EXPECT_EQ(register_global_shortcut(app.handle(), app.binding("other", "Control+Shift+Space"))
                .error()
                .message,
            "Shortcut 'Control+Shift+Space' is already in use");

  ASSERT_TRUE(win32sim::press_hotkey(MOD_CONTROL | MOD_SHIFT, VK_SPACE));
  win32sim::release_hotkey(MOD_CONTROL | MOD_SHIFT, VK_SPACE);
  // "test" has an action that only logs: the press runs its start, the release its stop.
  const std::string started =
      "INFO noru_app_lib::actions Shortcut ID 'test': Started - Ctrl+Shift+Space (App: Noru)";
  const std::string stopped =
      "INFO noru_app_lib::actions Shortcut ID 'test': Stopped - Ctrl+Shift+Space (App: Noru)";
  // The lines may arrive after the press and release calls return. Counting to exactly one also
  // rejects a state in which the press was delivered twice.
  EXPECT_TRUE(eventually([&] {
    auto lines = logs.lines();
    return std::ranges::count(lines, started) == 1 && std::ranges::count(lines, stopped) == 1;
  }));

  // Registered as "ctrl+shift+space" and taken off under another spelling: the parsed chord is
  // what has to match.
  ASSERT_TRUE(unregister_global_shortcut(app.handle(), app.binding("test", "Ctrl+Shift+Space")));
  EXPECT_FALSE(win32sim::is_hotkey_registered(MOD_CONTROL | MOD_SHIFT, VK_SPACE));
  EXPECT_THAT(
      unregister_global_shortcut(app.handle(), app.binding("test", "ctrl+")).error().message,
      HasSubstr("Failed to parse shortcut 'ctrl+' for unregistration: "));
}

TEST(GlobalShortcutBackEnd, AChordHeldElsewhereIsNotRegistered) {
  ShortcutApp app;
  // The text parses and the plugin does not hold the chord yet, so the failure can come only from
  // the registration itself.
  ASSERT_TRUE(win32sim::register_hotkey_elsewhere(MOD_ALT, 'K'));
  auto got = register_global_shortcut(app.handle(), app.binding("test", "alt+k"));
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message, HasSubstr("Couldn't register shortcut 'alt+k': "));
  // A failed registration must leave no entry behind, or the plugin would report a chord it does
  // not hold.
  EXPECT_FALSE(shell::is_shortcut_registered(app.handle(), {MOD_ALT, 'K'}));
}

TEST(RegisterShortcut, FollowsTheSetting) {
  // Neither direction parses the chord under this setting, so a text that is no chord at all
  // succeeds.
  ShortcutApp none(KeyboardImplementation::None);
  EXPECT_TRUE(register_shortcut(none.handle(), none.binding("test", "not a chord")));
  EXPECT_TRUE(unregister_shortcut(none.handle(), none.binding("test", "not a chord")));

  // The plain application selects zalto-keys without starting it, so its state is absent and both
  // calls must return an error.
  ShortcutApp zalto(KeyboardImplementation::ZaltoKeys);
  EXPECT_EQ(register_shortcut(zalto.handle(), zalto.binding("test", "ctrl+k")).error().message,
            "ZaltoKeysState not initialized");
  EXPECT_EQ(unregister_shortcut(zalto.handle(), zalto.binding("test", "ctrl+k")).error().message,
            "ZaltoKeysState not initialized");
}

// What the actions do at a recording's start (true) and stop (false).
void arm_cancel_shortcut(const shell::AppHandle& app, bool armed) {
  // The flag is set before the task is queued, because the task acts on the value it finds when it
  // runs, not on the one at the time of the request.
  cancel_shortcut_armed().store(armed);
  spawn_shortcut_task(app);
}

TEST(CancelShortcut, FollowsTheLastRequestWhateverTheTaskOrder) {
  ShortcutApp app;
  update_settings(app.handle(),
                  [](AppSettings& s) { s.bindings.at("cancel").current_binding = "alt+q"; });
  arm_cancel_shortcut(app.handle(), true);
  arm_cancel_shortcut(app.handle(), false);
  // Two tasks are waiting here, one from arming and one from disarming. Both find the flag false,
  // so Alt+Q ends up unregistered whichever runs first.
  app.control.run_runtime();
  EXPECT_FALSE(win32sim::is_hotkey_registered(MOD_ALT, 'Q'));

  arm_cancel_shortcut(app.handle(), true);
  app.control.run_runtime();
  EXPECT_TRUE(win32sim::is_hotkey_registered(MOD_ALT, 'Q'));

  // The chord changes while it is live: the one registered is the one taken off.
  update_settings(app.handle(),
                  [](AppSettings& s) { s.bindings.at("cancel").current_binding = "alt+w"; });
  arm_cancel_shortcut(app.handle(), false);
  app.control.run_runtime();
  // The settings already say alt+w, so taking off the configured chord would leave Alt+Q
  // registered. The task has to go by the chord it registered earlier.
  EXPECT_FALSE(win32sim::is_hotkey_registered(MOD_ALT, 'Q'));
  EXPECT_FALSE(win32sim::is_hotkey_registered(MOD_ALT, 'W'));
}

TEST(HandleShortcutEvent, CancelsOnlyOnAPressWhileARecordingRuns) {
  ShortcutApp app;
  int cancelled = 0;
  // The hook counts into a local variable by reference, so the handler must not call it after the
  // test has returned.
  app.handle().manage(std::make_shared<ActionHooks>(ActionHooks{
      .spawn_shortcut_task = {},
      .cancel_current_operation = [&](const shell::AppHandle&) { ++cancelled; },
  }));
  handle_shortcut_event(app.handle(), "cancel", "esc", true);  // no recorder at all
  audio::AudioManagerDeps deps;
  // A fake capture lets the recorder start without an audio device.
  deps.capture = std::make_shared<audio::testing::FakeCapture>();
  deps.make_vad = audio::testing::ScriptedVadFactory{}.factory();
  deps.threads = &app.control.threads();
  auto recorder = audio::AudioRecordingManager::create(app.handle(), {}, std::move(deps));
  // The handler is given just the application, so the recorder has to be managed there to be
  // found. The test keeps its own pointer to start the recording.
  app.handle().manage(recorder);
  handle_shortcut_event(app.handle(), "cancel", "esc", true);  // nothing records
  ASSERT_TRUE(recorder->try_start_recording("transcribe", {}, audio::GatingMode::Off));
  // A recording is running now, so the release is the one thing that keeps this event from
  // cancelling. The count is still zero after all three earlier events.
  handle_shortcut_event(app.handle(), "cancel", "esc", false);
  EXPECT_EQ(cancelled, 0);
  handle_shortcut_event(app.handle(), "cancel", "esc", true);
  EXPECT_EQ(cancelled, 1);
}

// The handler's line for a press of binding `id`, one without an action.
std::string pressed_line(std::string_view id, std::string_view chord) {
  // Must match the logged line to the letter, including the chord as it was written at
  // registration.
  return fmt::format(
      "WARN noru_app_lib::shortcut::handler No action defined in ACTION_MAP for "
      "shortcut ID '{}'. Shortcut: '{}', Pressed: true",
      id, chord);
}

// Taps each chord in turn and waits until the last one's binding saw it; the events are
// delivered in order, so a chord that reached nothing shows as a missing line.
std::vector<std::string> presses_after(const ZaltoKeysApp& app, LogCapture& logs,
                                       std::vector<zalto_keys::Key> keys,
                                       const std::string& last_line) {
  for (auto key : keys) app.tap_ctrl(key);
  // The last key must belong to a live binding that has not logged this line before; otherwise the
  // count never settles at one and the wait fails.
  EXPECT_TRUE(eventually([&] { return std::ranges::count(logs.lines(), last_line) == 1; }));
  std::vector<std::string> out;
  for (const auto& line : logs.lines())
    if (line.find("Pressed: true") != std::string::npos) out.push_back(line);
  return out;
}

TEST(ZaltoKeysBackEnd, ASecondBindingOnTheSameChordIsRefused) {
  ZaltoKeysApp app;
  LogCapture logs;
  ASSERT_TRUE(app.add("first", "ctrl+k"));
  // Differs from the first chord in case alone, so the refusal shows that chords are compared
  // after parsing.
  auto refused = app.add("other", "Ctrl+K");
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message,
              ::testing::StartsWith("Failed to register hotkey: Hotkey already registered: "));
  auto unparsed = app.add("other", "ctrl+nokey");
  ASSERT_FALSE(unparsed.has_value());
  EXPECT_THAT(unparsed.error().message,
              ::testing::StartsWith("Failed to parse hotkey 'ctrl+nokey': "));

  // A second live chord marks the end of the taps: once its line is logged, the Ctrl+K event
  // before it has been handled too, and a line from "other" would have shown.
  ASSERT_TRUE(app.add("last", "ctrl+l"));
  EXPECT_THAT(
      presses_after(app, logs, {zalto_keys::Key::K, zalto_keys::Key::L},
                    pressed_line("last", "ctrl+l")),
      ::testing::ElementsAre(pressed_line("first", "ctrl+k"), pressed_line("last", "ctrl+l")));
}

TEST(ZaltoKeysBackEnd, UnregisteringTwiceSucceedsAndSilencesTheChord) {
  ZaltoKeysApp app;
  LogCapture logs;
  ASSERT_TRUE(app.add("first", "ctrl+k"));
  EXPECT_TRUE(app.remove("first"));
  // Removing is idempotent. The helper passes an empty chord, so the binding is found by its id,
  // and an unknown id counts as success as well.
  EXPECT_TRUE(app.remove("first"));
  EXPECT_TRUE(app.remove("never-registered"));

  ASSERT_TRUE(app.add("last", "ctrl+l"));
  EXPECT_THAT(presses_after(app, logs, {zalto_keys::Key::K, zalto_keys::Key::L},
                            pressed_line("last", "ctrl+l")),
              ::testing::ElementsAre(pressed_line("last", "ctrl+l")));
  // The freed chord can be taken by another binding.
  EXPECT_TRUE(app.add("other", "ctrl+k"));
}

TEST(ZaltoKeysBackEnd, ARegisteredBindingMovesAndARefusedMoveKeepsTheOldChord) {
  ZaltoKeysApp app;
  LogCapture logs;
  ASSERT_TRUE(app.add("first", "ctrl+k"));
  // The chord is taken, but by the same id, so this succeeds where another id would be refused.
  ASSERT_TRUE(app.add("first", "ctrl+k"));  // the same chord again
  // Moves the binding from Ctrl+K to Ctrl+J. The K tap below must therefore log nothing.
  ASSERT_TRUE(app.add("first", "ctrl+j"));
  ASSERT_TRUE(app.add("other", "ctrl+l"));
  // Ctrl+L belongs to "other", so the move is refused. "first" must not have given up Ctrl+J by
  // then, or it would be left without a chord.
  auto refused = app.add("first", "ctrl+l");
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message, ::testing::StartsWith("Failed to register hotkey: "));
  ASSERT_FALSE(
      app.add("first", "ctrl+nokey").has_value());  // a chord that does not parse: kept too

  EXPECT_THAT(
      presses_after(app, logs, {zalto_keys::Key::K, zalto_keys::Key::J, zalto_keys::Key::L},
                    pressed_line("other", "ctrl+l")),
      ::testing::ElementsAre(pressed_line("first", "ctrl+j"), pressed_line("other", "ctrl+l")));
  // The old chord was freed by the move.
  EXPECT_TRUE(app.add("another", "ctrl+k"));
}

TEST(ZaltoKeysBackEnd, RequestsAfterShutdownFailWithoutBlocking) {
  ZaltoKeysApp app;
  // A request queued behind Shutdown is dropped unanswered while the thread winds down.
  auto [reply, answer] = make_channel<Status>();
  // Both commands are sent while the sender is held, so no other request can get between them.
  app.state().command_sender.with(
      [&reply = reply](Sender<ManagerCommand>& s) {
        s.send(ShutdownCommand{});
        // The reply sender moves into the command, leaving no copy in the test. When the command
        // is dropped the channel closes and `recv` returns Disconnected; a sender kept here would
        // make it wait forever.
        s.send(RegisterHotkeyCommand{"test", "ctrl+k", std::move(reply)});
      },
      OnPoison::recover());
  EXPECT_EQ(answer.recv().status, RecvStatus::Disconnected);

  // Once it has ended, nothing can be sent.
  app.state().manager_thread.with([](std::optional<Thread>& t) { t.reset(); }, OnPoison::recover());
  // Both requests fail at the send, before any answer is waited for, and the messages tell which
  // one it was.
  EXPECT_EQ(app.add("test", "ctrl+k").error().message, "Failed to send register command");
  EXPECT_EQ(app.remove("test").error().message, "Failed to send unregister command");
}

}  // namespace
}  // namespace noru
