#pragma once
// The hook listener: a thread that installs the system-wide low-level keyboard and mouse
// hooks, keeps them across sleep and session switches, and reports every relevant input as a
// KeyEvent. The handle is used from its owner's thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <unordered_set>

#include "core/sync/channel.h"
#include "core/sync/guarded.h"
#include "core/thread/thread.h"
#include "zalto_keys/hotkey.h"

namespace zalto_keys {

// One input as the hook saw it.
struct KeyEvent {
  Modifiers modifiers;                        // the tracked modifiers after this input
  std::optional<Key> key;                     // absent for modifier keys
  bool is_key_down = false;                   // down, auto-repeat or button press
  std::optional<Modifiers> changed_modifier;  // the one bit that changed, for modifier events

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// The hot keys whose input the hook swallows. The owner changes it; the hook only reads it.
using BlockingSet = noru::Guarded<std::unordered_set<Hotkey>>;

// The owner's end of a listener. Dropping it stops the hook thread and waits for it.
class HookListener {
 public:
  HookListener(HookListener&&) noexcept = default;
  HookListener& operator=(HookListener&&) = delete;
  ~HookListener();

  // The next event; Timeout when none comes within `timeout`; EventLoopNotRunning once the
  // hook thread has ended and every event is taken.
  HotkeyResult<KeyEvent> recv_timeout(std::chrono::milliseconds timeout);
  // The next queued event, if any.
  std::optional<KeyEvent> try_recv();

  // A listener without a hook thread, fed by whoever holds the sending end.
  static HookListener from_channel(noru::Receiver<KeyEvent> events);

 private:
  friend HookListener spawn_hook_listener(std::shared_ptr<BlockingSet> blocking_set);
  HookListener() = default;
  void stop();

  noru::Receiver<KeyEvent> events_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<BlockingSet> blocking_set_;
  noru::Thread thread_;
};

// Starts a hook thread; with a blocking set the hook swallows the input of its hot keys. Does
// not wait for the hooks; a failed install shows as EventLoopNotRunning.
HookListener spawn_hook_listener(std::shared_ptr<BlockingSet> blocking_set);

}  // namespace zalto_keys
