/*
 * Checks how key events are turned into JSON for the settings page and how a recording session
 * starts, runs and ends. The fixture replaces the suspend, resume and listener seams: the first
 * two write to a list, the third opens a channel whose sending end the test keeps. A session
 * suspends the bindings, forwards events to the main window from its own thread, and resumes the
 * bindings when it is stopped or the page can no longer see it. Because of that thread, the tests
 * poll for results. The last test uses the real back end and dispatcher instead.
 */
#include "shortcut/key_recording.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_call.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "core/sync/channel.h"
#include "noru_test/eventually.h"
#include "settings/settings_store.h"
#include "settings_app.h"
#include "shortcut/tests/shortcut_app.h"

namespace noru::shortcut {
namespace {

using shell::testing::EmittedEvent;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zalto_keys::Key;
using zalto_keys::KeyEvent;
using zalto_keys::Modifiers;

TEST(KeyRecordingPayload, NamesModifiersBySideAndTheChordAsTheSettingsPageReadsIt) {
  // A modifier with a side appears in `hotkey_string` but not in `modifiers`, so CTRL_LEFT gives
  // [] and "ctrl_left", while plain CTRL gives ["ctrl"] and "ctrl". FN does the reverse: it is
  // listed in `modifiers` and left out of the chord. The order is fixed whatever order the flags
  // are combined in: ctrl, alt, shift, super. The event's last member does not reach the payload:
  // the second row carries CTRL_RIGHT there and still yields "ctrl".
  const struct {
    KeyEvent event;
    std::string payload;
  } cases[] = {
      {{Modifiers::CTRL_LEFT, std::nullopt, true, Modifiers::CTRL_LEFT},
       R"({"modifiers":[],"key":null,"is_key_down":true,"hotkey_string":"ctrl_left"})"},
      {{Modifiers::CTRL, std::nullopt, true, Modifiers::CTRL_RIGHT},
       R"({"modifiers":["ctrl"],"key":null,"is_key_down":true,"hotkey_string":"ctrl"})"},
      {{Modifiers::CTRL_LEFT, Key::Space, true, std::nullopt},
       R"({"modifiers":[],"key":"space","is_key_down":true,"hotkey_string":"ctrl_left+space"})"},
      {{{}, std::nullopt, false, Modifiers::SHIFT_RIGHT},
       R"({"modifiers":[],"key":null,"is_key_down":false,"hotkey_string":""})"},
      {{Modifiers::FN | Modifiers::OPT_RIGHT, Key::F4, false, std::nullopt},
       R"({"modifiers":["fn"],"key":"f4","is_key_down":false,"hotkey_string":"alt_right+f4"})"},
      {{Modifiers::CMD | Modifiers::SHIFT | Modifiers::OPT | Modifiers::CTRL, Key::PageUp, true,
        std::nullopt},
       R"({"modifiers":["ctrl","alt","shift","super"],"key":"pageup","is_key_down":true,)"
       R"("hotkey_string":"ctrl+alt+shift+super+pageup"})"},
      {{Modifiers::CMD_RIGHT | Modifiers::SHIFT_LEFT, Key::MouseX1, true, std::nullopt},
       R"({"modifiers":[],"key":"mousex1","is_key_down":true,)"
       R"("hotkey_string":"shift_left+super_right+mousex1"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_event_payload(c.event), c.payload);
}

using noru::test_support::eventually;

struct Fixture : test_support::SettingsApp {
  Fixture() {
    EXPECT_TRUE(handle->manage(std::make_shared<KeyRecordingState>()));
    seams.find_state = [](const shell::AppHandle& app) {
      return app.try_state<KeyRecordingState>();
    };
    seams.suspend_all_shortcuts = [this](const shell::AppHandle&) { note("suspend"); };
    seams.resume_all_shortcuts = [this](const shell::AppHandle&) { note("resume"); };
    // Each start gets a new channel and `keys` is replaced, so it reaches the latest listener.
    // Before the first start `keys` is empty and must not be dereferenced.
    seams.spawn_listener = [this] {
      auto [tx, rx] = make_channel<KeyEvent>();
      keys = std::move(tx);
      return zalto_keys::HookListener::from_channel(std::move(rx));
    };
    seams.threads = &default_thread_factory();
    shell::WindowOptions options;
    options.label = "main";
    options.url = "/";
    EXPECT_TRUE(handle->build_window(options).has_value());
    // A disconnected bridge ends a session, as the "page gone" case shows, so the fixture connects
    // it up front.
    control.set_bridge_connected("main", true);
  }

  KeyRecordingState& state() { return handle->state<KeyRecordingState>(); }
  void note(std::string what) {
    // The resume of a session that ends by itself is noted outside the test's own calls, so the
    // list is guarded.
    std::lock_guard lock(mutex);
    calls.push_back(std::move(what));
  }
  // Empties the list as it reads it, so the next check sees just the calls made since. For polling
  // use `calls_now`, which leaves the list as it is.
  std::vector<std::string> taken_calls() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  std::vector<std::string> calls_now() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::vector<EmittedEvent> key_events() const {
    std::vector<EmittedEvent> found;
    for (auto& e : control.emitted())
      if (e.event == kKeyRecordingEvent) found.push_back(e);
    return found;
  }
  Status start() { return start_zalto_keys_recording(*handle, seams, "transcribe"); }
  Status stop() { return stop_zalto_keys_recording(*handle, seams); }

  KeyRecordingSeams seams;
  std::optional<Sender<KeyEvent>> keys;
  std::mutex mutex;
  std::vector<std::string> calls;
};

TEST(KeyRecording, RecordsToTheMainWindowWithTheBindingsSuspendedUntilStopped) {
  Fixture f;
  ASSERT_TRUE(f.start());
  EXPECT_THAT(f.taken_calls(), ElementsAre("suspend"));
  EXPECT_TRUE(f.state().key_recording_active);
  EXPECT_EQ(f.state().recording_binding_id.with([](auto& id) { return id; }, OnPoison::recover()),
            "transcribe");

  // A second start changes nothing: the bindings stay suspended.
  auto again = f.start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Already recording");
  EXPECT_THAT(f.taken_calls(), IsEmpty());

  f.keys->send({Modifiers::CTRL_LEFT, std::nullopt, true, Modifiers::CTRL_LEFT});
  f.keys->send({Modifiers::CTRL_LEFT, Key::Space, true, std::nullopt});
  // Both events must have arrived before the list is copied, or the indexing below could run past
  // its end.
  ASSERT_TRUE(eventually([&] { return f.key_events().size() == 2; }));
  const auto events = f.key_events();
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[1].payload, key_event_payload({Modifiers::CTRL_LEFT, Key::Space, true, {}}));

  ASSERT_TRUE(f.stop());
  EXPECT_THAT(f.taken_calls(), ElementsAre("resume"));
  EXPECT_FALSE(f.state().key_recording_active);
  // Read straight after the stop, without polling: the stop must not return while the loop is
  // still marked as running.
  EXPECT_FALSE(*f.state().recording_loop_running);
  EXPECT_FALSE(f.state().recording_listener.with([](auto& l) { return l.has_value(); },
                                                 OnPoison::recover()));
  // Its hook listener is gone: nothing further is sent.
  EXPECT_FALSE(f.keys->send({{}, Key::A, true, {}}));

  // Stopping when the mode is off still succeeds and resumes; a new start works.
  ASSERT_TRUE(f.stop());
  // The resume comes even though no session was active, so a repeated stop is harmless but not
  // silent.
  EXPECT_THAT(f.taken_calls(), ElementsAre("resume"));
  ASSERT_TRUE(f.start());
  f.keys->send({{}, Key::B, true, {}});
  // Two events from the first session plus this one; the refused A adds nothing.
  ASSERT_TRUE(eventually([&] { return f.key_events().size() == 3; }));
  ASSERT_TRUE(f.stop());
}

TEST(KeyRecording, EndsByItselfOnceTheMainPageCannotSeeIt) {
  const struct {
    const char* name;
    std::function<void(Fixture&)> leave;
  } cases[] = {
      {"hidden", [](Fixture& f) { ASSERT_TRUE(f.handle->get_webview_window("main")->hide()); }},
      {"page gone", [](Fixture& f) { f.control.set_bridge_connected("main", false); }},
      {"window gone", [](Fixture& f) { f.control.remove_window("main"); }},
      {"query fails",
       [](Fixture& f) {
         // Set to fail on each query, so a later successful one cannot keep the session alive.
         f.control.fail_window_op("main", "is_visible", "no display",
                                  shell::testing::Control::Times::Always);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Shown before the start, so that the case's own change is what ends the session.
    ASSERT_TRUE(f.handle->get_webview_window("main")->show());
    ASSERT_TRUE(f.start());
    c.leave(f);
    ASSERT_TRUE(eventually([&] { return !f.state().key_recording_active; }));
    // The flag can drop before the resume is noted, hence a second wait. `taken_calls` would empty
    // the list between polls and the count might never reach two.
    ASSERT_TRUE(eventually([&] { return f.calls_now().size() == 2; }));
    EXPECT_THAT(f.taken_calls(), ElementsAre("suspend", "resume"));
    EXPECT_FALSE(f.keys->send({{}, Key::A, true, {}}));  // listener released
    EXPECT_THAT(f.key_events(), IsEmpty());
    EXPECT_FALSE(f.state().recording_binding_id.with([](auto& id) { return id.has_value(); },
                                                     OnPoison::recover()));
    // The stop the page would have sent finds the mode off and succeeds.
    EXPECT_TRUE(f.stop());
  }
}

TEST(KeyRecording, RefusedWithoutTheLowLevelBackEndOrItsState) {
  Fixture f;
  auto settings = f.load();
  settings.keyboard_implementation = KeyboardImplementation::Tauri;
  write_settings(*f.handle, settings);
  // Both calls finish before the loop body runs, start first, so neither depends on the checks
  // made on the other.
  for (const Status& s : {f.start(), f.stop()}) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "zalto-keys is not the active keyboard implementation");
  }
  settings.keyboard_implementation = KeyboardImplementation::ZaltoKeys;
  write_settings(*f.handle, settings);
  // Only the seam loses the state. The application still manages it, which is why `f.state()`
  // works at the end of the test.
  f.seams.find_state = [](const shell::AppHandle&) -> KeyRecordingState* { return nullptr; };
  for (const Status& s : {f.start(), f.stop()}) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "ZaltoKeysState not initialized");
  }
  EXPECT_THAT(f.taken_calls(), IsEmpty());
  EXPECT_FALSE(f.state().key_recording_active);
}

TEST(KeyRecording, TheApplicationsCommandsSuspendTheZaltoKeysBindings) {
  shortcut_test::ZaltoKeysApp app;
  CommandDispatcher dispatcher;
  register_command_table(dispatcher);
  shell::WindowOptions options;
  options.label = "main";
  options.url = "/";
  ASSERT_TRUE(app.handle().build_window(options).has_value());
  app.control.set_bridge_connected("main", true);
  const auto call = [&](std::string name, std::string_view args) {
    return test_support::call_command(dispatcher, app.control, app.handle(), std::move(name), args);
  };
  // Whether "transcribe" holds its chord: the manager refuses a second binding on it.
  const auto transcribe_live = [&] {
    // A successful add means the chord was free, so "transcribe" was suspended. The probe must be
    // removed again, or it would hold ctrl+space when the recording stops and "transcribe" could
    // not take it back.
    if (!app.add("probe", "ctrl+space")) return true;
    EXPECT_TRUE(app.remove("probe"));
    return false;
  };
  // Confirms that the default binding is on ctrl+space; without that the probe would prove
  // nothing.
  ASSERT_TRUE(transcribe_live());

  EXPECT_EQ(call("start_zalto_keys_recording", R"({"bindingId":"transcribe"})"),
            CallAnswer("null"));
  EXPECT_TRUE(app.state().recording.key_recording_active);
  EXPECT_FALSE(transcribe_live());
  EXPECT_EQ(call("stop_zalto_keys_recording", "{}"), CallAnswer("null"));
  EXPECT_FALSE(app.state().recording.key_recording_active);
  EXPECT_TRUE(transcribe_live());
}

}  // namespace
}  // namespace noru::shortcut
