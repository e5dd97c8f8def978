/*
 * Turns raw key events into Pressed and Released events for registered hotkeys. A dispatch thread
 * owns the hook listener, checks each KeyEvent against the registered hotkeys under the state
 * lock, and sends the results into a channel that poll_event and wait_event read. register_hotkey
 * and unregister change that same state from the caller's thread and mirror the change into the
 * blocking set shared with the hook thread. Destroying the manager clears the running flag and
 * joins the dispatch thread.
 */
#include "zalto_keys/manager.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

namespace zalto_keys {
namespace {

// Bounds how long the dispatch thread waits for input before it looks at the running flag again.
constexpr auto kDispatchWait = std::chrono::milliseconds(100);

void dispatch_thread_main(HookListener listener, noru::Sender<HotkeyEvent> events,
                          std::shared_ptr<noru::Guarded<ManagerState>> state,
                          std::shared_ptr<std::atomic<bool>> running) {
  while (running->load()) {
    auto got = listener.recv_timeout(kDispatchWait);
    if (!got) {
      // A timeout just leads back to the running check. Any other error means the hook side has
      // ended, and returning destroys the listener, which joins its hook thread.
      if (got.error().kind == HotkeyErrorKind::Timeout) continue;
      return;
    }
    const KeyEvent& e = *got;
    auto sent = state->try_with(
        [&](ManagerState& s) {
          std::vector<HotkeyEvent> out;
          for (const auto& [id, hotkey] : s.registered) {
            if (e.is_key_down) {
              // An id already in pressed is skipped, so auto-repeat yields a single Pressed until
              // the hotkey is released.
              if (s.pressed.count(id) || hotkey.key != e.key ||
                  !modifiers_match(hotkey.modifiers, e.modifiers))
                continue;
              s.pressed.insert(id);
              out.push_back({id, HotkeyState::Pressed});
            } else {
              if (!s.pressed.count(id)) continue;
              // A key-up releases hotkeys with that key, whatever modifiers are held. A
              // modifier-up carries no key and releases hotkeys whose modifiers no longer match:
              // with Ctrl+Space pressed, letting go of Ctrl first leaves no modifiers, so it is
              // released before Space comes up.
              const bool released =
                  e.key ? hotkey.key == e.key : !modifiers_match(hotkey.modifiers, e.modifiers);
              if (!released) continue;
              s.pressed.erase(id);
              out.push_back({id, HotkeyState::Released});
            }
          }
          for (const HotkeyEvent& h : out)
            if (!events.send(h)) return false;
          return true;
        },
        noru::OnPoison::fail());
    // False means a send failed, so the thread ends. With no result at all, this key event is
    // dropped and the loop goes on.
    if (sent && !*sent) return;
  }
}

}  // namespace

std::string_view to_string(HotkeyState state) {
  return state == HotkeyState::Pressed ? "Pressed" : "Released";
}

HotkeyResult<HotkeyManager> HotkeyManager::create() {
  auto blocking_set = std::make_shared<BlockingSet>();
  return with_listener(spawn_hook_listener(blocking_set), blocking_set);
}

HotkeyResult<HotkeyManager> HotkeyManager::with_listener(
    HookListener listener, std::shared_ptr<BlockingSet> blocking_set) {
  auto [sender, receiver] = noru::make_channel<HotkeyEvent>();
  HotkeyManager manager;
  manager.events_ = std::move(receiver);
  manager.state_ = std::make_shared<noru::Guarded<ManagerState>>();
  manager.running_ = std::make_shared<std::atomic<bool>>(true);
  manager.blocking_set_ = std::move(blocking_set);
  // std::function wants a copyable body; the thread takes the listener out at its start.
  auto owned = std::make_shared<HookListener>(std::move(listener));
  auto thread = noru::start_thread(noru::default_thread_factory(), "zalto-keys-dispatch",
                                   [owned, events = std::move(sender), state = manager.state_,
                                    running = manager.running_](std::stop_token) mutable {
                                     dispatch_thread_main(std::move(*owned), std::move(events),
                                                          std::move(state), std::move(running));
                                   });
  if (!thread) {
    std::fputs(("zalto-keys: failed to start the dispatch thread: " + thread.error().message + "\n")
                   .c_str(),
               stderr);
    std::abort();
  }
  manager.dispatch_ = std::move(*thread);
  return manager;
}

HotkeyManager::~HotkeyManager() {
  // running_ is null in a moved-from manager, which then has nothing to stop.
  if (running_) running_->store(false);
  if (dispatch_.joinable()) dispatch_.join();
}

HotkeyResult<HotkeyId> HotkeyManager::register_hotkey(const Hotkey& hotkey) {
  auto result = state_->try_with(
      [&](ManagerState& s) -> HotkeyResult<HotkeyId> {
        for (const auto& [id, registered] : s.registered) {
          // Compares exact modifiers, so Ctrl+Space and CtrlLeft+Space can both be registered, and
          // one press of left Ctrl and Space reports both.
          if (registered == hotkey) {
            return tl::unexpected(
                HotkeyError{HotkeyErrorKind::AlreadyRegistered,
                            fmt::format("{} (id: {})", to_string(hotkey), debug_text(id))});
          }
        }
        // The counter only goes up, so an id is not handed out again after unregister.
        const HotkeyId id{s.next_id++};
        s.registered.emplace(id, hotkey);
        if (blocking_set_) {
          (void)blocking_set_->try_with([&](auto& set) { set.insert(hotkey); },
                                        noru::OnPoison::fail());
        }
        return id;
      },
      noru::OnPoison::fail());
  // There are two layers: the outer result says whether the state could be locked, the inner one
  // whether the registration was accepted.
  if (!result) return tl::unexpected(HotkeyError{HotkeyErrorKind::MutexPoisoned, {}});
  return std::move(*result);
}

HotkeyResult<void> HotkeyManager::unregister(HotkeyId id) {
  auto result = state_->try_with(
      [&](ManagerState& s) -> HotkeyResult<void> {
        auto it = s.registered.find(id);
        if (it == s.registered.end()) return tl::unexpected(HotkeyError::not_found(id));
        // Copied because the erase below destroys the map entry, while the blocking set still
        // needs the hotkey's value.
        const Hotkey hotkey = it->second;
        s.registered.erase(it);
        if (blocking_set_) {
          (void)blocking_set_->try_with([&](auto& set) { set.erase(hotkey); },
                                        noru::OnPoison::fail());
        }
        return {};
      },
      noru::OnPoison::fail());
  if (!result) return tl::unexpected(HotkeyError{HotkeyErrorKind::MutexPoisoned, {}});
  return std::move(*result);
}

std::optional<HotkeyEvent> HotkeyManager::poll_event() {
  auto got = events_.try_recv();
  return got.status == noru::RecvStatus::Ready ? got.value : std::nullopt;
}

std::optional<HotkeyEvent> HotkeyManager::wait_event(std::chrono::milliseconds timeout) {
  noru::Clock& clock = noru::system_clock();
  auto got = events_.recv_until(clock, clock.now() + timeout);
  return got.status == noru::RecvStatus::Ready ? got.value : std::nullopt;
}

}  // namespace zalto_keys
