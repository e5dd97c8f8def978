/*
 * Starting the mode suspends the bindings, puts a fresh hook listener in the shared state and
 * starts a thread that polls it and emits each event to the main window as JSON. The mode ends
 * through the stop command or through the thread itself, and both use end_recording, which resumes
 * the bindings. Two flags are shared between the sides: key_recording_active says that the mode is
 * on, recording_loop_running lets the loop go on. Start must join the old thread before it
 * replaces the listener and sets the flags again.
 */
#include "shortcut/key_recording.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log/log.h"
#include "settings/settings_store.h"
#include "shortcut/binding_change.h"
#include "shortcut/zalto_keys.h"

namespace noru::shortcut {
namespace {

using shell::AppHandle;
using zalto_keys::HookListener;
using zalto_keys::KeyEvent;
using zalto_keys::Modifiers;

// How long the loop rests after finding no event. It bounds the delay of the next event and keeps
// an idle loop to about 100 window checks a second at most.
constexpr auto kIdlePause = std::chrono::milliseconds(10);

// One modifier under its side-neutral name, with the flag of each side.
struct Family {
  const char* name;
  Modifiers left;
  Modifiers right;
};
// The order here is the order of modifiers in the chord text, so ctrl comes before alt whichever
// was pressed first.
constexpr Family kFamilies[] = {
    {"ctrl", Modifiers::CTRL_LEFT, Modifiers::CTRL_RIGHT},
    {"alt", Modifiers::OPT_LEFT, Modifiers::OPT_RIGHT},
    {"shift", Modifiers::SHIFT_LEFT, Modifiers::SHIFT_RIGHT},
    {"super", Modifiers::CMD_LEFT, Modifiers::CMD_RIGHT},
};

// Lowers ASCII letters only, without the locale; digits, signs and other bytes pass through
// unchanged.
std::string lower_key_name(zalto_keys::Key key) {
  std::string name(zalto_keys::to_string(key));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

Status not_active() {
  return fail(ErrorKind::InvalidInput, "zalto-keys is not the active keyboard implementation");
}
Status not_initialized() { return fail(ErrorKind::Unavailable, "ZaltoKeysState not initialized"); }

// Whether the page that asked for the mode can still see what is recorded.
bool main_page_is_watching(const AppHandle& app) {
  const auto window = app.get_webview_window(kRecordingWindow);
  if (!window) return false;
  const auto visible = window->is_visible();
  if (!visible || !*visible) return false;
  const auto connected = window->is_bridge_connected();
  return connected && *connected;
}

// Steps shared by the stop command and the recording thread's own end of the mode: flags off,
// listener released, binding id cleared, bindings resumed.
Status end_recording(const AppHandle& app, const KeyRecordingSeams& seams,
                     KeyRecordingState& state) {
  // The flags go first, so the loop is already told to leave when its listener is released.
  state.key_recording_active.store(false);
  state.recording_loop_running->store(false);
  // Only the first failure is reported: when this guard cannot be taken, the binding id is left as
  // it is.
  Status result = state.recording_listener.try_with(
      [](std::optional<HookListener>& listener) { listener.reset(); }, OnPoison::fail());
  if (!result) {
    result = fail(ErrorKind::Internal, "Failed to lock recording_listener");
  } else {
    result = state.recording_binding_id.try_with([](std::optional<std::string>& id) { id.reset(); },
                                                 OnPoison::fail());
    if (!result) {
      result = fail(ErrorKind::Internal, "Failed to lock recording_binding_id");
    } else {
      NORU_DEBUG(kShortcutTarget, "Stopped zalto-keys recording mode");
    }
  }
  // Reached after a failed lock too; otherwise such a failure would leave the bindings suspended.
  seams.resume_all_shortcuts(app);
  return result;
}

// Sleeps one idle pause; a stop request wakes it.
void pause(std::stop_token stop) {
  // Nobody notifies this local condition and its predicate is always false, so the wait ends only
  // by the timeout or by the stop token.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, kIdlePause, [] { return false; });
}

void recording_loop_main(AppHandle app, KeyRecordingSeams seams,
                         std::shared_ptr<std::atomic<bool>> running, std::stop_token stop) {
  // The state is looked up afresh in each round, and the loop ends once none is found. The running
  // flag needs no such lookup, as the thread shares its ownership.
  while (running->load() && !stop.stop_requested()) {
    KeyRecordingState* state = seams.find_state(app);
    if (!state) break;
    if (!main_page_is_watching(app)) {
      // Only the first to clear the mode ends it: a stop command may be doing so meanwhile.
      if (state->key_recording_active.exchange(false)) {
        NORU_DEBUG(kShortcutTarget,
                   "Main window hidden or its page gone: ending zalto-keys recording mode");
        (void)end_recording(app, seams, *state);
      }
      break;
    }
    // Stays empty when no event waits, when there is no listener and when the guard fails; all
    // three count as an idle round.
    std::optional<KeyEvent> event;
    // Held only to take one event, never while emitting.
    (void)state->recording_listener.try_with(
        [&](std::optional<HookListener>& listener) {
          if (listener) event = listener->try_recv();
        },
        OnPoison::fail());
    // Pausing only when nothing was taken lets a burst of events drain without delay, with the
    // window checked again before each one.
    if (!event) {
      pause(stop);
      continue;
    }
    // A failed emit loses that one event but does not end the mode. The log line carries the error
    // and not the payload.
    if (auto sent =
            app.emitter().emit_to(kRecordingWindow, kKeyRecordingEvent, key_event_payload(*event));
        !sent)
      NORU_ERROR(kShortcutTarget, "Failed to emit key event: {}", sent.error().message);
  }
  NORU_DEBUG(kShortcutTarget, "Recording loop ended");
}

}  // namespace

KeyRecordingState::~KeyRecordingState() { release(); }

void KeyRecordingState::release() {
  // The thread is joined before the listener goes, so the loop cannot be reading it any more. The
  // join happens inside recording_thread's guard, so the recording loop must never take that guard
  // itself, or the two would wait for each other. The bindings are not resumed here.
  key_recording_active.store(false);
  recording_loop_running->store(false);
  recording_thread.with([](Thread& thread) { thread = Thread(); }, OnPoison::recover());
  recording_listener.with([](std::optional<HookListener>& l) { l.reset(); }, OnPoison::recover());
}

KeyRecordingSeams default_key_recording_seams() {
  // Filled by position, in the order of the struct's members. Suspend and resume have the same
  // type, so swapping them would still compile.
  return {
      [](const AppHandle& app) -> KeyRecordingState* {
        auto* state = app.try_state<ZaltoKeysState>();
        return state ? &state->recording : nullptr;
      },
      &suspend_all_shortcuts,
      &resume_all_shortcuts,
      [] { return zalto_keys::spawn_hook_listener(nullptr); },
      &default_thread_factory(),
  };
}

// A family whose two sides are both set appears under its plain name in the modifiers list and in
// the chord; one side alone appears only in the chord, with its suffix. Left ctrl, both shifts and
// a key named F9 give modifiers ["shift"], key "f9" and hotkey_string "ctrl_left+shift+f9".
std::string key_event_payload(const KeyEvent& event) {
  const Modifiers mods = event.modifiers;
  std::vector<std::string> generic;
  std::vector<std::string> parts;
  for (const Family& f : kFamilies) {
    const bool left = mods.contains(f.left);
    const bool right = mods.contains(f.right);
    if (left && right) {
      generic.emplace_back(f.name);
      parts.emplace_back(f.name);
    } else if (left) {
      parts.push_back(std::string(f.name) + "_left");
    } else if (right) {
      parts.push_back(std::string(f.name) + "_right");
    }
  }
  if (mods.contains(Modifiers::FN)) generic.emplace_back("fn");
  // Stays JSON null for an event of modifiers alone, whose chord then ends with the last modifier.
  nlohmann::ordered_json key = nullptr;
  if (event.key) {
    key = lower_key_name(*event.key);
    parts.push_back(key.get<std::string>());
  }
  std::string chord;
  for (const auto& part : parts) {
    if (!chord.empty()) chord += '+';
    chord += part;
  }
  nlohmann::ordered_json payload;
  payload["modifiers"] = generic;
  payload["key"] = std::move(key);
  payload["is_key_down"] = event.is_key_down;
  payload["hotkey_string"] = chord;
  return payload.dump();
}

Status start_zalto_keys_recording(const AppHandle& app, const KeyRecordingSeams& seams,
                                  std::string binding_id) {
  if (load_or_create_app_settings(app).keyboard_implementation != KeyboardImplementation::ZaltoKeys)
    return not_active();
  KeyRecordingState* state = seams.find_state(app);
  if (!state) return not_initialized();
  // Tested before suspending: a second start must not bring the bindings back mid-recording.
  if (state->key_recording_active.load()) return fail(ErrorKind::InvalidInput, "Already recording");
  seams.suspend_all_shortcuts(app);
  // From the suspension on, each failure has to resume the bindings: through this helper before
  // the flags are set, through end_recording after that.
  const auto failed = [&](std::string text) {
    seams.resume_all_shortcuts(app);
    return fail(ErrorKind::Internal, std::move(text));
  };

  // The thread of an earlier mode may still be in its last pause; it must not see this one.
  state->recording_thread.with([](Thread& thread) { thread = Thread(); }, OnPoison::recover());

  // Made before the guard is taken, so the slot is held only for the swap.
  HookListener listener = seams.spawn_listener();
  const Status stored = state->recording_listener.try_with(
      [&](std::optional<HookListener>& slot) {
        slot.reset();
        slot.emplace(std::move(listener));
      },
      OnPoison::fail());
  if (!stored) return failed("Failed to lock recording_listener");
  const Status id_stored = state->recording_binding_id.try_with(
      [&](std::optional<std::string>& slot) { slot = std::move(binding_id); }, OnPoison::fail());
  if (!id_stored) return failed("Failed to lock recording_binding_id");

  // Both flags must be set before the thread starts: the loop tests the running flag first and
  // would leave at once.
  state->key_recording_active.store(true);
  state->recording_loop_running->store(true);
  // The lambda owns copies of app and seams, because the thread outlives this call and its
  // references.
  auto thread =
      start_thread(*seams.threads, "key-recording",
                   [app, seams, running = state->recording_loop_running](std::stop_token stop) {
                     recording_loop_main(app, seams, running, std::move(stop));
                   });
  // No thread will end the mode now, so it is undone here as a stop would do it; the caller gets
  // the thread's error, not the status of the undoing.
  if (!thread) {
    (void)end_recording(app, seams, *state);
    return fail(ErrorKind::Unavailable,
                fmt::format("Failed to start the recording thread: {}", thread.error().message));
  }
  state->recording_thread.with([&](Thread& slot) { slot = std::move(*thread); },
                               OnPoison::recover());
  NORU_DEBUG(kShortcutTarget, "Started zalto-keys recording mode");
  return {};
}

// Does not join the thread. The loop sees the cleared flag after its current round, and the join
// is left to the next start or to release().
Status stop_zalto_keys_recording(const AppHandle& app, const KeyRecordingSeams& seams) {
  if (load_or_create_app_settings(app).keyboard_implementation != KeyboardImplementation::ZaltoKeys)
    return not_active();
  KeyRecordingState* state = seams.find_state(app);
  if (!state) return not_initialized();
  return end_recording(app, seams, *state);
}

}  // namespace noru::shortcut
