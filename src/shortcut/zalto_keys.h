#pragma once
// The keyboard back end `zalto_keys`: the hotkey manager of zalto-keys, owned by one manager
// thread that turns its events into handle_shortcut_event calls and serves register and
// unregister requests that other threads send it. Log target noru_app_lib::shortcut::zalto_keys.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error/error.h"
#include "core/sync/channel.h"
#include "core/sync/guarded.h"
#include "core/thread/thread.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "shortcut/key_recording.h"
#include "zalto_keys/listener.h"
#include "zalto_keys/manager.h"

namespace noru {

inline constexpr const char* kZaltoKeysTarget = "noru_app_lib::shortcut::zalto_keys";

struct RegisterHotkeyCommand {
  std::string binding_id;
  std::string hotkey;  // the chord as the binding stores it
  Sender<Status> reply;
};
struct UnregisterHotkeyCommand {
  std::string binding_id;
  Sender<Status> reply;
};
struct ShutdownCommand {};
using ManagerCommand =
    std::variant<RegisterHotkeyCommand, UnregisterHotkeyCommand, ShutdownCommand>;

// The back end's managed state, one per process. Safe from any thread except that dropping it
// joins the manager thread, so it must not be dropped there.
class ZaltoKeysState {
 public:
  ZaltoKeysState(Sender<ManagerCommand> command_sender, Thread manager_thread);
  ZaltoKeysState(const ZaltoKeysState&) = delete;
  ZaltoKeysState& operator=(const ZaltoKeysState&) = delete;
  // Ends a key recording (its thread joined, its listener released), then shuts the manager
  // thread down and joins it.
  ~ZaltoKeysState();

  Guarded<Sender<ManagerCommand>> command_sender;
  Guarded<std::optional<Thread>> manager_thread;
  // Key recording (the settings window's chord recorder): its flags, listener and thread.
  shortcut::KeyRecordingState recording;
};

// How the back end gets its HotkeyManager; managed by tests that feed it their own listener
// or make the creation fail. Without it, HotkeyManager::create.
struct HotkeyManagerFactory {
  std::function<zalto_keys::HotkeyResult<zalto_keys::HotkeyManager>()> create;
};

// Blocking requests to the manager thread; they must not be made on that thread.
Status register_zalto_keys_shortcut(ZaltoKeysState& state, const ShortcutBinding& binding);
Status unregister_zalto_keys_shortcut(const shell::AppHandle& app, const ShortcutBinding& binding);

// Whether `text` is a chord the given back end can take.
Status validate_shortcut_for_implementation(std::string_view text,
                                            KeyboardImplementation implementation);

// Starts the manager and its thread, registers the start-up set through the new state and
// manages it (a state managed already stays; the new one is shut down). Fails only with
// "Failed to create HotkeyManager: {}".
Status init_zalto_keys_backend(const shell::AppHandle& app);

}  // namespace noru
