#pragma once
// Key-recording mode: while the settings page edits a binding's chord, every key event of a
// dedicated hook listener goes to the main window as "zalto-keys-event", and the bindings are
// suspended so that pressing one records it instead of starting anything. The mode never
// outlives the page that asked for it: once the main window is hidden or gone, or its page holds
// no bridge connection, the recording thread ends the mode itself. Payloads are never logged.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/sync/guarded.h"
#include "core/thread/thread.h"
#include "shell/app_handle.h"
#include "shortcut/shortcut.h"
#include "zalto_keys/listener.h"

namespace noru {

namespace shortcut {

inline constexpr std::string_view kKeyRecordingEvent = "zalto-keys-event";
inline constexpr std::string_view kRecordingWindow = "main";

// The recording fields of the low-level back end's state. Safe from any thread. Destroying it
// ends the mode: the flags are cleared, the recording thread is joined, the listener released.
struct KeyRecordingState {
  KeyRecordingState() = default;
  KeyRecordingState(const KeyRecordingState&) = delete;
  KeyRecordingState& operator=(const KeyRecordingState&) = delete;
  ~KeyRecordingState();
  // What the destructor does, for an owner that must end the mode before its other parts go.
  void release();

  // The recording thread goes on while this is set.
  std::shared_ptr<std::atomic<bool>> recording_loop_running =
      std::make_shared<std::atomic<bool>>(false);
  Guarded<std::optional<zalto_keys::HookListener>> recording_listener;
  Guarded<std::optional<std::string>> recording_binding_id;
  std::atomic<bool> key_recording_active{false};
  // The last recording thread; joined before the next one starts.
  Guarded<Thread> recording_thread;
};

// What key recording needs of the rest of the shortcut module. The defaults: the recording
// fields of the managed ZaltoKeysState, the module's suspension of all bindings, a real hook
// listener, the real thread factory.
struct KeyRecordingSeams {
  // The managed back end's recording state; null while none is managed.
  std::function<KeyRecordingState*(const shell::AppHandle&)> find_state;
  std::function<void(const shell::AppHandle&)> suspend_all_shortcuts;
  std::function<void(const shell::AppHandle&)> resume_all_shortcuts;
  std::function<zalto_keys::HookListener()> spawn_listener;
  ThreadFactory* threads = nullptr;
};
KeyRecordingSeams default_key_recording_seams();

// The "zalto-keys-event" payload of one event: {modifiers, key, is_key_down, hotkey_string}.
std::string key_event_payload(const zalto_keys::KeyEvent& event);

Status start_zalto_keys_recording(const shell::AppHandle& app, const KeyRecordingSeams& seams,
                                  std::string binding_id);
// Succeeds, and resumes the bindings, also when the mode is not on.
Status stop_zalto_keys_recording(const shell::AppHandle& app, const KeyRecordingSeams& seams);

}  // namespace shortcut
}  // namespace noru
