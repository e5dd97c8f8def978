#pragma once
// The hotkey manager: registered hot keys, matched against one hook listener's events on a
// dispatch thread of its own, reported as presses and releases. Used from one owner thread.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/sync/channel.h"
#include "core/sync/guarded.h"
#include "core/thread/thread.h"
#include "zalto_keys/hotkey.h"
#include "zalto_keys/listener.h"

namespace zalto_keys {

enum class HotkeyState : std::uint8_t { Pressed = 0, Released = 1 };
std::string_view to_string(HotkeyState state);  // "Pressed", "Released"

struct HotkeyEvent {
  HotkeyId id;
  HotkeyState state = HotkeyState::Pressed;
  friend bool operator==(const HotkeyEvent&, const HotkeyEvent&) = default;
};

struct ManagerState {
  std::map<HotkeyId, Hotkey> registered;
  std::set<HotkeyId> pressed;
  std::uint32_t next_id = 0;
};

class HotkeyManager {
 public:
  // Starts a hook listener that swallows the registered hot keys, and the dispatch thread.
  static HotkeyResult<HotkeyManager> create();
  // Over a listener the caller made (its blocking set, if any, is the caller's).
  static HotkeyResult<HotkeyManager> with_listener(HookListener listener,
                                                   std::shared_ptr<BlockingSet> blocking_set);
  HotkeyManager(HotkeyManager&&) noexcept = default;
  HotkeyManager& operator=(HotkeyManager&&) = delete;
  ~HotkeyManager();

  HotkeyResult<HotkeyId> register_hotkey(const Hotkey& hotkey);
  HotkeyResult<void> unregister(HotkeyId id);
  // Never blocks.
  std::optional<HotkeyEvent> poll_event();
  // The next event, waiting up to `timeout` for it; nothing on time-out or once the dispatch
  // thread has ended and every event is taken.
  std::optional<HotkeyEvent> wait_event(std::chrono::milliseconds timeout);

 private:
  HotkeyManager() = default;

  noru::Receiver<HotkeyEvent> events_;
  std::shared_ptr<noru::Guarded<ManagerState>> state_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<BlockingSet> blocking_set_;
  noru::Thread dispatch_;  // last: stopped and joined first
};

}  // namespace zalto_keys
