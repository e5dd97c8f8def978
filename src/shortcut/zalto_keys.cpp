/*
 * Keeps the hotkey manager on one thread and lets other threads change its chords through a
 * command channel. init_zalto_keys_backend starts that thread, registers the start-up bindings and
 * hands the state to the app. The loop on the thread alternates between key events, which it
 * passes to handle_shortcut_event, and queued commands. A register or unregister request carries
 * its own reply channel, and its caller blocks until the loop answers. Destroying the state sends
 * the shutdown command and joins the thread. The tables need no lock because only the loop touches
 * them.
 */
#include "shortcut/zalto_keys.h"

#include <chrono>
#include <map>
#include <utility>

#include "core/clock/clock.h"
#include "core/log/log.h"
#include "core/unicode/unicode.h"
#include "shortcut/global_shortcut.h"
#include "shortcut/handler.h"
#include "shortcut/shortcut.h"

namespace noru {
namespace {

using zalto_keys::HotkeyId;
using zalto_keys::HotkeyManager;

// Longest wait for a key event before the loop looks at its commands, so an idle loop takes up a
// request within about 10 ms.
constexpr auto kCommandWait = std::chrono::milliseconds(10);

// For failures of the manager, the lock or the channels; chord text that doesn't parse gets
// InvalidInput instead.
Error fault(std::string message) { return Error{ErrorKind::Unavailable, std::move(message)}; }

// The key is optional: a chord of modifiers alone prints "key: None", one with a key prints "key:
// Some(...)".
std::string hotkey_debug(const zalto_keys::Hotkey& hotkey) {
  return fmt::format("Hotkey {{ modifiers: {}, key: {} }}", to_string(hotkey.modifiers),
                     hotkey.key ? fmt::format("Some({})", to_string(*hotkey.key)) : "None");
}

// Owned by the manager thread alone: the manager and the two tables.
class ManagerLoop {
 public:
  ManagerLoop(shell::AppHandle app, HotkeyManager manager)
      : app_(std::move(app)), manager_(std::move(manager)) {}

  // Returns on a ShutdownCommand, leaving whatever is queued behind it unanswered, or once the
  // channel is disconnected.
  void run(Receiver<ManagerCommand>& commands) {
    NORU_INFO(kZaltoKeysTarget, "zalto-keys manager thread started");
    for (;;) {
      // A key event wakes the loop at once; commands, which are rare, wait at most one period.
      const auto deadline = system_clock().now() + kCommandWait;
      const bool had_event = drain_events(manager_.wait_event(kCommandWait));
      // After an event only the queued commands are taken, so the next key is not held up.
      // When the manager's events have ended, wait_event returns at once and this waits out
      // the period instead of spinning.
      const auto until = had_event ? system_clock().now() : deadline;
      for (;;) {
        auto got = commands.recv_until(system_clock(), until);
        if (got.status == RecvStatus::TimedOut) break;
        if (got.status == RecvStatus::Disconnected) {
          NORU_INFO(kZaltoKeysTarget, "Command channel disconnected, shutting down");
          return stopped();
        }
        if (std::holds_alternative<ShutdownCommand>(*got.value)) {
          NORU_INFO(kZaltoKeysTarget, "zalto-keys manager thread shutting down");
          return stopped();
        }
        if (auto* reg = std::get_if<RegisterHotkeyCommand>(&*got.value)) {
          // The reply goes out after the tables are updated, so a caller that receives success
          // knows the binding is in place.
          reg->reply.send(register_binding(reg->binding_id, reg->hotkey));
        } else if (auto* unreg = std::get_if<UnregisterHotkeyCommand>(&*got.value)) {
          unreg->reply.send(unregister_binding(unreg->binding_id));
        }
      }
    }
  }

 private:
  static void stopped() { NORU_INFO(kZaltoKeysTarget, "zalto-keys manager thread stopped"); }

  // Handles `first` and every event queued behind it; false when there was none.
  bool drain_events(std::optional<zalto_keys::HotkeyEvent> first) {
    if (!first) return false;
    for (auto event = std::move(first); event; event = manager_.poll_event()) {
      auto it = hotkey_bindings_.find(event->id);
      if (it == hotkey_bindings_.end()) continue;  // unregistered meanwhile
      // References into the table. They stay valid through the handler call because only commands
      // change the table, and the loop takes none until the events are drained.
      const auto& [binding_id, hotkey] = it->second;
      NORU_DEBUG(kZaltoKeysTarget, "zalto-keys event: binding={}, hotkey={}, state={}", binding_id,
                 hotkey, to_string(event->state));
      // The handler runs on this thread, so a slow one delays both later keys and waiting
      // commands. Any state but Pressed is passed on as false.
      handle_shortcut_event(app_, binding_id, hotkey,
                            event->state == zalto_keys::HotkeyState::Pressed);
    }
    return true;
  }

  // A binding that has a hot key already moves to the new one; when the manager refuses the
  // new one the old one is put back, so no chord is ever left live without its binding.
  Status register_binding(const std::string& binding_id, const std::string& text) {
    // Parsed before anything is touched, so unreadable text leaves the binding's present hot key
    // as it was.
    auto hotkey = zalto_keys::parse_hotkey(text);
    if (!hotkey)
      return tl::unexpected(
          Error{ErrorKind::InvalidInput,
                fmt::format("Failed to parse hotkey '{}': {}", text, hotkey.error().message())});
    std::optional<std::pair<std::string, zalto_keys::Hotkey>> old;
    if (auto it = binding_hotkeys_.find(binding_id); it != binding_hotkeys_.end()) {
      // Copied before forget erases both entries: restore needs the parsed chord for the manager
      // and the text for the table.
      old.emplace(hotkey_bindings_[it->second].second, registered_[it->second]);
      // A failure here returns before any table has changed, so the old chord keeps its entries.
      if (auto removed = manager_.unregister(it->second); !removed)
        return tl::unexpected(
            fault(fmt::format("Failed to unregister hotkey: {}", removed.error().message())));
      // The id is read through the iterator, so this must come before the erase that invalidates
      // it.
      forget(it->second);
      binding_hotkeys_.erase(it);
    }
    auto id = manager_.register_hotkey(*hotkey);
    // If a binding moves from chord X to Y and Y is refused, X is registered again, yet the caller
    // still gets the error for Y.
    if (!id) {
      if (old) restore(binding_id, old->first, old->second);
      return tl::unexpected(
          fault(fmt::format("Failed to register hotkey: {}", id.error().message())));
    }
    remember(binding_id, text, *id, *hotkey);
    NORU_DEBUG(kZaltoKeysTarget, "Registered zalto-keys shortcut: {} -> {}", binding_id,
               hotkey_debug(*hotkey));
    return {};
  }

  // A binding without a hot key counts as success, so unregistering the same binding twice
  // succeeds both times.
  Status unregister_binding(const std::string& binding_id) {
    auto it = binding_hotkeys_.find(binding_id);
    if (it == binding_hotkeys_.end()) return {};
    // Copied out because the erase below invalidates the iterator, and the id is still needed for
    // the manager and for forget.
    const HotkeyId id = it->second;
    binding_hotkeys_.erase(it);
    if (auto removed = manager_.unregister(id); !removed)
      return tl::unexpected(
          fault(fmt::format("Failed to unregister hotkey: {}", removed.error().message())));
    forget(id);
    NORU_DEBUG(kZaltoKeysTarget, "Unregistered zalto-keys shortcut: {}", binding_id);
    return {};
  }

  // The manager may hand out a different id this time, so the tables are filled anew. If it
  // refuses the old chord too, nothing is remembered and the binding stays without a hot key.
  void restore(const std::string& binding_id, const std::string& text,
               const zalto_keys::Hotkey& hotkey) {
    if (auto id = manager_.register_hotkey(hotkey)) remember(binding_id, text, *id, hotkey);
  }

  // Writes all three tables together, so that an id found through a binding also has its text and
  // its parsed chord.
  void remember(const std::string& binding_id, const std::string& text, HotkeyId id,
                const zalto_keys::Hotkey& hotkey) {
    binding_hotkeys_[binding_id] = id;
    hotkey_bindings_[id] = {binding_id, text};
    registered_[id] = hotkey;
  }

  // Clears only the two tables keyed by id; callers erase the binding_hotkeys_ entry themselves,
  // as they already hold its iterator.
  void forget(HotkeyId id) {
    hotkey_bindings_.erase(id);
    registered_.erase(id);
  }

  shell::AppHandle app_;
  // From id to binding id and chord text, the two values a key event is turned into.
  std::map<HotkeyId, std::pair<std::string, std::string>> hotkey_bindings_;
  // The opposite direction, one id for each binding; it tells register_binding whether this is a
  // move or a first registration.
  std::map<std::string, HotkeyId> binding_hotkeys_;
  std::map<HotkeyId, zalto_keys::Hotkey> registered_;  // to put a moved binding back
  HotkeyManager manager_;  // last of the state the thread owns: released after the tables
};

// The destructor goes on through a poisoned lock, since the thread must still be told to stop and
// be joined; request gives up with an error instead.
constexpr OnPoison kRecover = OnPoison::recover();

// One request and its reply; `what` is "register" or "unregister".
Status request(ZaltoKeysState& state, std::string_view what,
               const std::function<ManagerCommand(Sender<Status>)>& make) {
  // A new channel for each request, so concurrent callers can't receive each other's answers. On
  // the manager thread this would wait forever, because the loop that has to answer would be the
  // one waiting.
  auto [reply, answer] = make_channel<Status>();
  {  // held only for the send: the wait below is on this request's own channel
    auto locked = state.command_sender.lock(OnPoison::fail());
    if (!locked) return tl::unexpected(fault("Failed to lock command_sender"));
    if (!(**locked).send(make(std::move(reply))))
      return tl::unexpected(fault(fmt::format("Failed to send {} command", what)));
  }
  // Waits without a time limit. Any status but Ready means no answer came, which is distinct from
  // an answer that itself holds an error.
  auto got = answer.recv();
  if (got.status != RecvStatus::Ready)
    return tl::unexpected(fault(fmt::format("Failed to receive {} response", what)));
  return std::move(*got.value);
}

}  // namespace

ZaltoKeysState::ZaltoKeysState(Sender<ManagerCommand> sender, Thread thread)
    : command_sender(std::move(sender)), manager_thread(std::optional<Thread>(std::move(thread))) {}

ZaltoKeysState::~ZaltoKeysState() {
  recording.release();
  // The result of the send is ignored: if the loop has already ended, there is nothing left to
  // stop and the join below still applies.
  command_sender.with([](Sender<ManagerCommand>& s) { s.send(ShutdownCommand{}); }, kRecover);
  // The thread is moved out under the lock and joined after the lock is released, so the lock
  // isn't held while the loop winds down.
  std::optional<Thread> thread =
      manager_thread.with([](std::optional<Thread>& t) { return std::exchange(t, {}); }, kRecover);
  thread.reset();  // joins
}

Status register_zalto_keys_shortcut(ZaltoKeysState& state, const ShortcutBinding& binding) {
  return request(state, "register", [&](Sender<Status> reply) -> ManagerCommand {
    return RegisterHotkeyCommand{binding.id, binding.current_binding, std::move(reply)};
  });
}

// Finds the state through the app, so it fails until init_zalto_keys_backend has managed one.
// Registering takes the state directly because init does it before that point.
Status unregister_zalto_keys_shortcut(const shell::AppHandle& app, const ShortcutBinding& binding) {
  auto* state = app.try_state<ZaltoKeysState>();
  if (!state) return tl::unexpected(fault("ZaltoKeysState not initialized"));
  return request(*state, "unregister", [&](Sender<Status> reply) -> ManagerCommand {
    return UnregisterHotkeyCommand{binding.id, std::move(reply)};
  });
}

Status validate_shortcut_for_implementation(std::string_view text,
                                            KeyboardImplementation implementation) {
  switch (implementation) {
    case KeyboardImplementation::Tauri: return validate_global_shortcut(text);
    case KeyboardImplementation::ZaltoKeys:
      // Blank text gets its own message here instead of the parser's.
      if (unicode::trim_white_space(text).empty())
        return tl::unexpected(Error{ErrorKind::InvalidInput, "Shortcut cannot be empty"});
      if (auto parsed = zalto_keys::parse_hotkey(text); !parsed)
        return tl::unexpected(
            Error{ErrorKind::InvalidInput,
                  fmt::format("Invalid shortcut for ZaltoKeys: {}", parsed.error().message())});
      return {};
    case KeyboardImplementation::None: return {};
  }
  // Reached only by a value outside the enumerators, which is accepted just as None is.
  return {};
}

Status init_zalto_keys_backend(const shell::AppHandle& app) {
  auto* factory = app.try_state<HotkeyManagerFactory>();
  // A managed factory replaces the default creation; either way a failure returns before any
  // channel or thread exists.
  auto manager = factory ? factory->create() : HotkeyManager::create();
  if (!manager)
    return tl::unexpected(
        fault(fmt::format("Failed to create HotkeyManager: {}", manager.error().message())));
  auto [sender, receiver] = make_channel<ManagerCommand>();
  // Held by shared pointers because both this function and the thread's lambda refer to them while
  // the thread is being started.
  auto loop = std::make_shared<ManagerLoop>(app, std::move(*manager));
  auto commands = std::make_shared<Receiver<ManagerCommand>>(std::move(receiver));
  auto thread = start_thread(default_thread_factory(), "zalto-keys-manager",
                             [loop, commands](std::stop_token) mutable {
                               loop->run(*commands);
                               loop.reset();  // the tables, then the manager
                               commands->reset();
                             });
  if (!thread)
    return tl::unexpected(
        fault(fmt::format("Failed to create HotkeyManager: {}", thread.error().message)));
  // Leaves the thread's own references as the last ones, so the manager is destroyed on the thread
  // that used it.
  loop.reset();
  commands.reset();
  auto state = std::make_shared<ZaltoKeysState>(std::move(sender), std::move(*thread));
  // The loop is already running and answers these blocking requests one by one. A chord that fails
  // is logged and the rest still get their turn, so init succeeds even then.
  for (const ShortcutBinding& binding : startup_bindings(app))
    if (auto registered = register_zalto_keys_shortcut(*state, binding); !registered)
      NORU_ERROR(kZaltoKeysTarget,
                 "Failed to register zalto-keys shortcut {} during init: {} (chord '{}')",
                 binding.id, registered.error().message, binding.current_binding);
  // The app sees the state only after the start-up set has been tried. When it is refused, the new
  // state is destroyed as this function returns, which stops and joins its thread.
  if (!app.manage(state))
    NORU_WARN(kZaltoKeysTarget,
              "A ZaltoKeysState is managed already; the new one is shut down and the first "
              "keeps serving");
  NORU_INFO(kZaltoKeysTarget, "zalto-keys shortcuts initialized");
  return {};
}

}  // namespace noru
