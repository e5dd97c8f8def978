// Global shortcuts: every hot key lives on one message thread, which registers it, receives its
// WM_HOTKEY and tells the page's window or the core's handler, and then watches the chord's
// key until it is up to report the release.

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "call.h"
#include "core/error/panic.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "core/sync/guarded.h"
#include "shell/plugins/plugins_win32.h"
#include "win32/hooks.h"
#include "win32/hotkey.h"
#include "win32/messages.h"

namespace noru::shell {
namespace {

using plugins::answer;

constexpr std::string_view kShortcutTarget = "noru::shell::plugins::global_shortcut";
constexpr std::string_view kEvent = "noru://global-shortcut";
constexpr UINT kWake = WM_APP + 1;  // jobs are queued for the message thread
// The longest wait between two looks at a held key, and so roughly how late a release may be
// reported.
constexpr DWORD kReleasePollMs = 10;

// `window` decides who owns the entry, `handler` how it is told. An entry without a window must
// carry a handler, because dispatch falls back to the window when there is none.
struct Registration {
  std::string text;  // as the caller wrote it
  ShortcutChord chord;
  std::optional<std::string> window;           // a page's shortcut: the window to tell
  std::function<void(ShortcutState)> handler;  // the core's shortcut
};

// Keeps the two groups apart on removal, so that a page cannot take away a shortcut of the core.
enum class Owner { Pages, Core };

bool owned_by(const Registration& r, Owner owner) {
  return r.window.has_value() == (owner == Owner::Pages);
}

constexpr OnPoison poisoned() {
  return OnPoison::warn(kShortcutTarget, "global shortcut state was poisoned, recovering");
}

// The managed service. Safe from any thread; the registrations change on the message thread
// only.
class GlobalShortcuts {
 public:
  // The factory is kept by reference and used on the first submit, so it must outlive the service.
  GlobalShortcuts(ThreadFactory& threads, AppHandle app)
      : threads_(threads), app_(std::move(app)) {}
  // The message thread holds `this`, so the object must stay where it is.
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Runs `job` on the message thread, starting it on first use; inline when called there.
  Status submit(std::function<void()> job) {
    auto thread = ensure_thread();
    if (!thread) return tl::unexpected(std::move(thread.error()));
    // Lets a shortcut handler, which runs on the message thread, register or unregister in turn:
    // waiting there for a queued job would wait for itself.
    if (GetCurrentThreadId() == *thread) {
      job();
      return {};
    }
    // Queued before the wake is posted, so the woken thread finds the job.
    state_.with([&](State& s) { s.jobs.push_back(std::move(job)); }, poisoned());
    if (!PostThreadMessageW(*thread, kWake, 0, 0))
      return fail(ErrorKind::Unavailable, "the shortcut thread has stopped");
    return {};
  }

  // On the message thread.
  Status add(Registration r) {
    // Compared by chord, not by text, so two spellings of one chord collide. The check and the
    // later insert take the lock separately, which is enough because only this thread changes the
    // map.
    const bool taken = state_.with(
        [&](const State& s) {
          for (const auto& [id, other] : s.by_id)
            if (other.chord == r.chord) return true;
          return false;
        },
        poisoned());
    if (taken) return fail(ErrorKind::InvalidInput, "shortcut `{}` is already registered", r.text);
    // An id is used up even when registering fails and is not handed out again, so a late
    // WM_HOTKEY of a removed shortcut cannot reach a newer one.
    const int id = state_.with([](State& s) { return s.next_id++; }, poisoned());
    // With no window, Windows posts WM_HOTKEY to the queue of the thread that registers, hence the
    // message thread. MOD_NOREPEAT suppresses further presses from key repeat while the chord is
    // held.
    if (!RegisterHotKey(nullptr, id, r.chord.modifiers | MOD_NOREPEAT, r.chord.key)) {
      // Read at once, before another call can overwrite it.
      const DWORD error = GetLastError();
      if (error == ERROR_HOTKEY_ALREADY_REGISTERED)
        return fail(ErrorKind::Unavailable,
                    "shortcut `{}` is already registered by another application", r.text);
      return fail(ErrorKind::Io, "cannot register shortcut `{}`: error {}", r.text, error);
    }
    // Stored only after Windows has accepted it, so the map holds no chord that failed. No press
    // can slip in between, since this same thread handles the messages.
    state_.with([&](State& s) { s.by_id.emplace(id, std::move(r)); }, poisoned());
    return {};
  }

  // On the message thread. A chord given removes only that one.
  void remove(Owner owner, std::optional<ShortcutChord> chord) {
    // The entries go first, under the lock, and Windows is told afterwards. A chord that is held
    // at this moment reports no release, because dispatch no longer finds its id. Removing
    // something that is not there does nothing.
    std::vector<int> ids = state_.with(
        [&](State& s) {
          std::vector<int> removed;
          std::erase_if(s.by_id, [&](const auto& entry) {
            const bool match =
                owned_by(entry.second, owner) && (!chord || entry.second.chord == *chord);
            if (match) removed.push_back(entry.first);
            return match;
          });
          return removed;
        },
        poisoned());
    for (int id : ids) UnregisterHotKey(nullptr, id);
  }

  // Sees the shortcuts of pages and core alike, and needs neither the message thread nor its
  // start.
  bool is_registered(const ShortcutChord& chord) {
    return state_.with(
        [&](const State& s) {
          for (const auto& [id, r] : s.by_id)
            if (r.chord == chord) return true;
          return false;
        },
        poisoned());
  }

  bool is_started() const { return thread_id_.load() != 0; }

 private:
  struct State {
    std::map<int, Registration> by_id;
    int next_id = 1;
    std::vector<std::function<void()>> jobs;
  };

  Result<DWORD> ensure_thread() {
    if (DWORD id = thread_id_.load()) return id;
    return thread_.with(
        [&](Thread& thread) -> Result<DWORD> {
          // Looked at again under the lock: another caller may have started the thread while this
          // one waited.
          if (DWORD id = thread_id_.load()) return id;
          auto ready = std::make_shared<std::promise<DWORD>>();
          auto id = ready->get_future();
          auto started = start_thread(threads_, "global-shortcut",
                                      [this, ready](std::stop_token stop) { run(stop, *ready); });
          if (!started) return tl::unexpected(std::move(started.error()));
          thread = std::move(*started);
          // get() blocks until run() has its message queue. The id is published only then, so
          // whoever reads a nonzero id can post to it.
          thread_id_.store(id.get());
          return thread_id_.load();
        },
        poisoned());
  }

  void run(std::stop_token stop, std::promise<DWORD>& ready) {
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before anyone posts
    const DWORD self = GetCurrentThreadId();
    // GetMessageW knows nothing of stop tokens, so a stop request is turned into WM_QUIT. If the
    // stop was requested earlier, the callback runs right here, which is another reason for the
    // queue to exist by now.
    std::stop_callback quit(stop, [self] { PostThreadMessageW(self, WM_QUIT, 0, 0); });
    ready.set_value(self);
    for (bool running = true; running;) {
      // Nothing held: sleep until a message comes. A held chord: look at its key every pass.
      if (held_.empty()) {
        // Zero means WM_QUIT and -1 an error; both end the loop and reach the clean-up below.
        if (GetMessageW(&m, nullptr, 0, 0) <= 0) break;
        running = handle(m);
      } else {
        // The result does not matter: after a message or a timeout alike, the queue is drained and
        // the keys are checked. It has to be drained completely, as this wait ignores messages
        // that an earlier peek has already seen.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kReleasePollMs, QS_ALLINPUT);
      }
      while (running && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) running = handle(m);
      poll_releases();
    }
    // Windows lets only the registering thread unregister a hot key, so this cannot be left to the
    // destructor.
    remove(Owner::Pages, std::nullopt);
    remove(Owner::Core, std::nullopt);
  }

  // False on WM_QUIT. The held keys are looked at before and after each message, so that a
  // release that happened before a message was posted is reported before it is handled, and
  // after the press it follows.
  bool handle(const MSG& m) {
    poll_releases();
    switch (m.message) {
      case WM_QUIT: return false;
      case kWake: run_jobs(); break;
      case WM_HOTKEY: {
        const int id = static_cast<int>(m.wParam);
        // The high word is the virtual key and the low word the modifiers; for Ctrl+K the high
        // word is 0x4B. Only that key is watched, so letting go of Ctrl alone is no release. If
        // the key is already up, the check after the switch reports the release right behind the
        // press.
        held_[id] = static_cast<int>(HIWORD(m.lParam));
        dispatch(id, ShortcutState::Pressed);
        break;
      }
      default: break;
    }
    poll_releases();
    return true;
  }

  // No message reports a hot key's release: it is over when its key is up.
  void poll_releases() {
    for (auto it = held_.begin(); it != held_.end();) {
      // The high bit is set while the key is down.
      if (GetAsyncKeyState(it->second) & 0x8000) {
        ++it;
        continue;
      }
      // Copied before the erase, which destroys the entry.
      const int id = it->first;
      it = held_.erase(it);
      dispatch(id, ShortcutState::Released);
    }
  }

  void run_jobs() {
    // Taken out under the lock and run outside it, since jobs enter the state again through add
    // and remove. One wake runs everything queued so far; a later wake may find the list empty,
    // which is harmless.
    auto jobs = state_.with([](State& s) { return std::exchange(s.jobs, {}); }, poisoned());
    for (auto& job : jobs) job();
  }

  void dispatch(int id, ShortcutState state) {
    // Works on a copy, so the lock is free while the handler runs, and a handler that unregisters
    // its own shortcut does not destroy the function being executed.
    auto found = state_.with(
        [&](const State& s) -> std::optional<Registration> {
          auto it = s.by_id.find(id);
          if (it == s.by_id.end()) return std::nullopt;
          return it->second;
        },
        poisoned());
    if (!found) return;
    if (found->handler) {
      // A failing handler is logged and must not end the thread that serves all the other
      // shortcuts.
      if (auto what = catch_panic([&] { found->handler(state); }))
        NORU_ERROR(kShortcutTarget, "the handler of shortcut `{}` failed: {}", found->text, *what);
      return;
    }
    nlohmann::json payload = {{"shortcut", found->text},
                              {"state", state == ShortcutState::Pressed ? "Pressed" : "Released"}};
    // The window may be gone by now, so a failed delivery is only logged.
    if (auto sent = app_.emitter().emit_to(*found->window, kEvent, json::to_text(payload)); !sent)
      NORU_DEBUG(kShortcutTarget, "shortcut `{}` not delivered to `{}`: {}", found->text,
                 *found->window, sent.error().message);
  }

  ThreadFactory& threads_;
  AppHandle app_;
  Guarded<State> state_;
  std::atomic<DWORD> thread_id_{0};
  std::map<int, int> held_;  // hot-key id -> virtual key, pressed and not yet released; the
                             // message thread's own
  Guarded<Thread> thread_;   // last: stopped and joined first
};

Result<GlobalShortcuts*> shortcut_service(const AppHandle& app) {
  if (auto* shortcuts = app.try_state<GlobalShortcuts>()) return shortcuts;
  return fail(ErrorKind::NotFound, "the global-shortcut plugin is not set up");
}

// Runs `job(done)` on the message thread and waits for what it passes to done.
Status run_and_wait(GlobalShortcuts& shortcuts, std::function<Status()> job) {
  // Shared because std::function needs a copyable job and a promise cannot be copied. On the
  // message thread, submit has already run the job when it returns, so get() does not block.
  auto promise = std::make_shared<std::promise<Status>>();
  auto done = promise->get_future();
  if (auto submitted =
          shortcuts.submit([promise, job = std::move(job)] { promise->set_value(job()); });
      !submitted)
    return submitted;
  try {
    return done.get();
  } catch (const std::future_error&) {  // the thread stopped before running it
    return fail(ErrorKind::Unavailable, "the shortcut thread has stopped");
  }
}

// The chord of the call's `shortcut`, with the texts the other operations use.
Result<std::pair<std::string, ShortcutChord>> shortcut_arg(const PluginCall& call) {
  // Gives for instance `global_shortcut:register`, as used in the error texts.
  const std::string command = fmt::format("global_shortcut:{}", call.operation);
  auto it = call.args.is_object() ? call.args.find("shortcut") : call.args.end();
  if (!call.args.is_object() || it == call.args.end())
    return fail(
        ErrorKind::InvalidInput,
        "invalid args `shortcut` for command `{}`: command {} missing required key shortcut",
        command, command);
  auto text = json::read_from_document(*it, [](json::Source& in) { return json::read_string(in); });
  if (!text)
    return fail(ErrorKind::InvalidInput, "invalid args `shortcut` for command `{}`: {}", command,
                text.error().message);
  auto chord = parse_shortcut(*text);
  if (!chord) return tl::unexpected(std::move(chord.error()));
  // The caller's own text is returned with the chord, because events name the shortcut the way the
  // page wrote it.
  return std::pair(std::move(*text), *chord);
}

// An operation that answers from the message thread what `job` returns there.
using ThreadJob = std::function<Result<nlohmann::json>(GlobalShortcuts&, const PluginCall&)>;

Operation on_message_thread(ThreadJob job) {
  return [job](PluginCall call) {
    auto shortcuts = shortcut_service(call.app);
    if (!shortcuts) return answer(call.reply, tl::unexpected(std::move(shortcuts.error())));
    // Shared so that the queued job can be copied and the reply is still at hand here if submit
    // fails. The pointer `s` stays valid in the job, since the service joins its message thread
    // before it is gone.
    auto shared = std::make_shared<PluginCall>(std::move(call));
    GlobalShortcuts* s = *shortcuts;
    auto submitted = s->submit([s, shared, job] { answer(shared->reply, job(*s, *shared)); });
    if (!submitted && !shared->reply.is_answered())
      answer(shared->reply, tl::unexpected(std::move(submitted.error())));
  };
}

}  // namespace

Plugin global_shortcut_plugin(ThreadFactory& threads) {
  Plugin plugin{.identifier = "global-shortcut",
                .settings = {{"shortcuts", nlohmann::json::array()}},
                .ns = "global_shortcut"};
  // Only creates the service; the thread starts with the first job.
  plugin.setup = [&threads](const AppHandle& app) -> Status {
    app.manage(std::make_shared<GlobalShortcuts>(threads, app));
    return {};
  };
  plugin.operations["register"] = [](PluginCall call) {
    // Parsed here so that a bad chord never starts the thread.
    if (auto parsed = shortcut_arg(call); !parsed)
      return answer(call.reply, tl::unexpected(parsed.error()));
    on_message_thread([](GlobalShortcuts& s, const PluginCall& c) -> Result<nlohmann::json> {
      // Dereferenced without a check because the same arguments were parsed successfully just
      // above.
      auto [text, chord] = *shortcut_arg(c);
      if (auto added = s.add(Registration{text, chord, c.window, {}}); !added)
        return tl::unexpected(std::move(added.error()));
      return nullptr;
    })(std::move(call));
  };
  plugin.operations["unregister"] = [](PluginCall call) {
    auto parsed = shortcut_arg(call);
    if (!parsed) return answer(call.reply, tl::unexpected(std::move(parsed.error())));
    auto shortcuts = shortcut_service(call.app);
    // No thread means nothing was ever registered, so the answer is null without starting one. A
    // service that is not set up falls through, and on_message_thread reports it.
    if (shortcuts && !(*shortcuts)->is_started())
      return answer(call.reply, nlohmann::json(nullptr));
    on_message_thread([](GlobalShortcuts& s, const PluginCall& c) -> Result<nlohmann::json> {
      // Only a page's registration goes; a core shortcut with the same chord stays.
      s.remove(Owner::Pages, shortcut_arg(c)->second);
      return nullptr;
    })(std::move(call));
  };
  plugin.operations["unregister_all"] = [](PluginCall call) {
    auto shortcuts = shortcut_service(call.app);
    if (shortcuts && !(*shortcuts)->is_started())
      return answer(call.reply, nlohmann::json(nullptr));
    on_message_thread([](GlobalShortcuts& s, const PluginCall&) -> Result<nlohmann::json> {
      // No chord given: every shortcut registered by pages goes, whichever window asked for it.
      s.remove(Owner::Pages, std::nullopt);
      return nullptr;
    })(std::move(call));
  };
  plugin.operations["is_registered"] = [](PluginCall call) {
    auto parsed = shortcut_arg(call);
    if (!parsed) return answer(call.reply, tl::unexpected(std::move(parsed.error())));
    auto shortcuts = shortcut_service(call.app);
    if (!shortcuts) return answer(call.reply, tl::unexpected(std::move(shortcuts.error())));
    // Answered on the calling thread. True also for a chord that the core holds.
    answer(call.reply, nlohmann::json((*shortcuts)->is_registered(parsed->second)));
  };
  return plugin;
}

// Blocks until Windows has accepted or refused the chord. The handler later runs on the message
// thread, so a slow one holds up every other shortcut.
Status register_shortcut(const AppHandle& app, std::string_view chord,
                         std::function<void(ShortcutState)> handler) {
  auto shortcuts = shortcut_service(app);
  if (!shortcuts) return tl::unexpected(std::move(shortcuts.error()));
  auto parsed = parse_shortcut(chord);
  if (!parsed) return tl::unexpected(std::move(parsed.error()));
  GlobalShortcuts& s = **shortcuts;
  return run_and_wait(s, [&s, r = Registration{std::string(chord), *parsed, std::nullopt,
                                               std::move(handler)}] { return s.add(r); });
}

Status unregister_shortcut(const AppHandle& app, std::string_view chord) {
  auto shortcuts = shortcut_service(app);
  if (!shortcuts) return tl::unexpected(std::move(shortcuts.error()));
  auto parsed = parse_shortcut(chord);
  if (!parsed) return tl::unexpected(std::move(parsed.error()));
  GlobalShortcuts& s = **shortcuts;
  // Nothing can be registered yet, so this succeeds at once, just as removing an unknown chord
  // does.
  if (!s.is_started()) return {};
  return run_and_wait(s, [&s, parsed = *parsed]() -> Status {
    s.remove(Owner::Core, parsed);
    return {};
  });
}

// False as well when the plugin is not set up.
bool is_shortcut_registered(const AppHandle& app, const ShortcutChord& chord) {
  auto shortcuts = shortcut_service(app);
  return shortcuts && (*shortcuts)->is_registered(chord);
}

}  // namespace noru::shell
