// The hook thread: hooks, the watcher window for power and session notices, and the loop
// that pumps the hook calls.

#include "zalto_keys/listener.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hook_state.h"
#include "os_error.h"
#include "win32/hooks.h"
#include "win32/messages.h"
#include "win32/session.h"

namespace zalto_keys {
namespace {

using detail::HookState;

// Set in watcher_window_proc and read by the loop in hook_thread_main. A message sent straight to
// the window is not returned by PeekMessageW, so this flag carries its request to the loop. The
// window procedure runs on the thread that created the window, so a flag per thread keeps two
// listeners apart.
thread_local bool rearm_requested = false;

enum class Notice { None, Reset, ResetAndRearm };

// The wParam codes mean something only together with their message, so each is tested under its
// own msg. A lock gives Reset, which leaves the hooks in place; suspend or logon gives None.
Notice notice_of(UINT msg, WPARAM wParam) {
  if (msg == WM_POWERBROADCAST &&
      (wParam == PBT_APMRESUMESUSPEND || wParam == PBT_APMRESUMEAUTOMATIC))
    return Notice::ResetAndRearm;
  if (msg == WM_WTSSESSION_CHANGE) {
    if (wParam == WTS_CONSOLE_CONNECT || wParam == WTS_REMOTE_CONNECT ||
        wParam == WTS_SESSION_UNLOCK)
      return Notice::ResetAndRearm;
    if (wParam == WTS_SESSION_LOCK) return Notice::Reset;
  }
  return Notice::None;
}

// Forgets which keys were swallowed, so a later key-up passes through instead of being held back
// for a key-down from before the notice. Does nothing when no state can be borrowed.
void reset_state() {
  detail::BorrowedState borrowed;
  if (HookState* s = borrowed.get()) {
    s->swallowed = {};
    detail::sync_modifiers(*s);
  }
}

LRESULT CALLBACK watcher_window_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const Notice notice = notice_of(msg, wParam);
  if (notice != Notice::None) reset_state();
  if (notice == Notice::ResetAndRearm) rearm_requested = true;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// LPCWSTR points to wchar_t on Windows and to char16_t in the other build, so the literal's prefix
// has to follow.
LPCWSTR watcher_class() {
#ifdef _WIN32
  return L"ZaltoKeysSystemWatcher";
#else
  return u"ZaltoKeysSystemWatcher";
#endif
}

struct Hooks {
  HHOOK keyboard = nullptr;
  HHOOK mouse = nullptr;
};

void write_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

// Installs the new pair before removing the old one, so a failure at either install leaves the old
// handles in use. If the mouse hook fails, the new keyboard hook comes out again; otherwise it
// would stay installed beside the old one.
void rearm(Hooks& hooks) {
  HHOOK keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, detail::keyboard_hook_proc, nullptr, 0);
  if (keyboard == nullptr) {
    (void)GetLastError();
    write_line("zalto-keys: failed to re-install hooks after session/power change");
    return;
  }
  HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, detail::mouse_hook_proc, nullptr, 0);
  if (mouse == nullptr) {
    UnhookWindowsHookEx(keyboard);
    write_line("zalto-keys: failed to re-install hooks after session/power change");
    return;
  }
  UnhookWindowsHookEx(hooks.keyboard);
  UnhookWindowsHookEx(hooks.mouse);
  hooks = {keyboard, mouse};
  write_line("zalto-keys: re-armed hooks after session/power change");
}

// The window is a hidden top-level one because message-only windows do not receive broadcasts such
// as WM_POWERBROADCAST. On null the hook thread carries on without session and power notices.
HWND create_watcher() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = watcher_window_proc;
  wc.lpszClassName = watcher_class();
  RegisterClassW(&wc);  // a later hook thread of this process reuses the class
  HWND hwnd = CreateWindowExW(0, watcher_class(), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                              nullptr);
  if (hwnd == nullptr) return nullptr;
  if (!WTSRegisterSessionNotification(hwnd, NOTIFY_FOR_THIS_SESSION)) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  return hwnd;
}

void hook_thread_main(noru::Sender<KeyEvent> events, std::shared_ptr<std::atomic<bool>> running,
                      std::shared_ptr<BlockingSet> blocking_set) {
  // The state goes in before the first hook and comes out after the last unhook, so the hook
  // procedures can rely on it. It also takes over the sender: once that is gone, readers get
  // EventLoopNotRunning.
  detail::install_state(HookState{std::move(events), std::move(blocking_set)});
  Hooks hooks;
  hooks.keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, detail::keyboard_hook_proc, nullptr, 0);
  if (hooks.keyboard == nullptr) {
    write_line("Failed to install keyboard hook: " + detail::last_os_error_text());
    detail::remove_state();
    return;
  }
  hooks.mouse = SetWindowsHookExW(WH_MOUSE_LL, detail::mouse_hook_proc, nullptr, 0);
  if (hooks.mouse == nullptr) {
    write_line("Failed to install mouse hook: " + detail::last_os_error_text());
    UnhookWindowsHookEx(hooks.keyboard);
    detail::remove_state();
    return;
  }
  HWND watcher = create_watcher();

  for (;;) {
    if (!running->load()) break;
    bool reset = false;
    bool rearm_noted = false;
    bool quit = false;
    MSG msg;
    // The hook calls run inside PeekMessageW; their events go out once each returns.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      detail::hand_over_events();
      if (msg.message == WM_QUIT) {
        quit = true;
        break;
      }
      const Notice notice = notice_of(msg.message, msg.wParam);
      reset = reset || notice != Notice::None;
      rearm_noted = rearm_noted || notice == Notice::ResetAndRearm;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    detail::hand_over_events();
    if (quit) break;
    if (reset) reset_state();
    if (rearm_noted) {
      rearm(hooks);
    } else if (rearm_requested) {
      rearm_requested = false;
      rearm(hooks);
    }
    detail::hand_over_events();
    // Wakes for new input or after 10 ms, so a cleared running flag is noticed even when no
    // message arrives.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }

  if (watcher != nullptr) {
    WTSUnRegisterSessionNotification(watcher);
    DestroyWindow(watcher);
  }
  UnhookWindowsHookEx(hooks.keyboard);
  UnhookWindowsHookEx(hooks.mouse);
  // Passes on what the last hook calls queued while the sender still exists.
  detail::hand_over_events();
  detail::remove_state();
}

}  // namespace

HookListener::~HookListener() { stop(); }

void HookListener::stop() {
  // running_ is null in a listener made by from_channel, which has no thread either, so nothing
  // happens there. A repeated call finds no thread left to join.
  if (running_) running_->store(false);
  if (thread_.joinable()) thread_.join();
}

HotkeyResult<KeyEvent> HookListener::recv_timeout(std::chrono::milliseconds timeout) {
  noru::Clock& clock = noru::system_clock();
  auto got = events_.recv_until(clock, clock.now() + timeout);
  switch (got.status) {
    case noru::RecvStatus::Ready: return std::move(*got.value);
    case noru::RecvStatus::TimedOut:
      return tl::unexpected(HotkeyError{HotkeyErrorKind::Timeout, {}});
    case noru::RecvStatus::Disconnected: break;
  }
  return tl::unexpected(HotkeyError{HotkeyErrorKind::EventLoopNotRunning, {}});
}

std::optional<KeyEvent> HookListener::try_recv() {
  auto got = events_.try_recv();
  // An empty channel and a closed one look the same here; recv_timeout tells them apart.
  return got.status == noru::RecvStatus::Ready ? std::move(got.value) : std::nullopt;
}

HookListener HookListener::from_channel(noru::Receiver<KeyEvent> events) {
  HookListener listener;
  listener.events_ = std::move(events);
  return listener;
}

// Returns once the thread is started, possibly before its hooks are in. A failed install therefore
// shows up later, as EventLoopNotRunning from recv_timeout.
HookListener spawn_hook_listener(std::shared_ptr<BlockingSet> blocking_set) {
  auto [sender, receiver] = noru::make_channel<KeyEvent>();
  HookListener listener;
  listener.events_ = std::move(receiver);
  listener.running_ = std::make_shared<std::atomic<bool>>(true);
  listener.blocking_set_ = blocking_set;
  auto thread =
      noru::start_thread(noru::default_thread_factory(), "zalto-keys-hook",
                         [events = std::move(sender), running = listener.running_,
                          set = std::move(blocking_set)](std::stop_token) mutable {
                           hook_thread_main(std::move(events), std::move(running), std::move(set));
                         });
  if (!thread) {
    // NOTE: the listener cannot report this; without a hook thread nothing works.
    write_line("zalto-keys: failed to start the hook thread: " + thread.error().message);
    std::abort();
  }
  listener.thread_ = std::move(*thread);
  return listener;
}

}  // namespace zalto_keys
