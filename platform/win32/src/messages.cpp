// The simulated thread message queues, the session's hot keys, windows, low-level hooks and
// input, kept together: a thread's hot keys, windows and hooks go with its queue when it ends,
// and window and hook calls run inside its message calls.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim.h"
#include "win32/clipboard.h"
#include "win32/hooks.h"
#include "win32/hotkey.h"
#include "win32/messages.h"
#include "win32/session.h"
#include "win32/synch.h"
#include "win32/testing/core_audio.h"
#include "win32/testing/hotkey.h"
#include "win32/testing/input.h"
#include "win32/testing/messages.h"

namespace win32sim {
namespace {

// NOTE: a queue has its own mutex, not the state's, so that a waiting GetMessageW holds
// nothing the posting threads need.
// A call another thread made on this queue's thread (a hook call, a sent message); it runs
// while the thread takes its messages, and the caller waits for `done`.
struct SentCall {
  // Runs on the receiving thread with neither the queue's mutex nor the state held, so it may
  // itself post, peek or create windows.
  std::function<LRESULT()> run;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool called_next = false;  // a hook passed the input on
  LRESULT result = 0;
};

struct Queue {
  std::mutex mutex;
  std::condition_variable_any cv;  // any: a wait for a timer waits on the simulation's clock
  std::deque<MSG> messages;
  std::deque<std::shared_ptr<SentCall>> sent;
  // Only ever grows. A waiter compares it with an earlier reading, because a queue that is merely
  // not empty may hold just messages its filter rejects.
  std::uint64_t arrivals = 0;  // messages and calls ever queued, so a waiter sees new ones
};

// The procedure is copied from the class at creation, and the thread is the one that created the
// window: its messages are queued there and sent calls run there.
struct Window {
  DWORD thread = 0;
  WNDPROC proc = nullptr;
  std::u16string class_name;
  bool session_notices = false;
  LONG_PTR user_data = 0;
};

// No WM_TIMER sits in a queue. The message is made up when the thread asks for one and `due` has
// passed, so a killed timer leaves none behind.
struct Timer {
  DWORD thread = 0;
  noru::Clock::duration period{};
  noru::Clock::time_point due{};
};
using TimerKey = std::pair<HWND, UINT_PTR>;

struct Hook {
  HHOOK handle = nullptr;
  int id_hook = 0;
  HOOKPROC proc = nullptr;
  DWORD thread = 0;
};

// Lets `skip` installs of the hook type succeed and fails the one after: with skip 2 the third
// install fails, and the fault is then used up.
struct HookFault {
  DWORD error = 0;
  unsigned skip = 0;
};

// Thread ids are handed out from 0x100 upwards, so 0 does not collide with a simulated thread.
constexpr DWORD kElsewhere = 0;  // the thread of a hot key another application holds

struct HotKey {
  DWORD thread = kElsewhere;
  int id = 0;
  bool no_repeat = false;
};

using Chord = std::pair<UINT, UINT>;  // modifiers without MOD_NOREPEAT, virtual key

// Reached through with_state alone. Procedures and posts are run after it returns, on copies,
// because they come back into the state themselves.
struct State {
  std::map<DWORD, std::shared_ptr<Queue>> queues;
  std::map<Chord, HotKey> hotkeys;
  std::map<std::u16string, WNDPROC> classes;
  std::map<HWND, Window> windows;
  std::map<TimerKey, Timer> timers;
  // Shared by windows and hooks and raised by 0x10 before each use, so the first handle is
  // 0x10010. Values are not reused, so a destroyed window's handle finds nothing later.
  std::uintptr_t next_handle = 0x10000;
  std::vector<Hook> hooks;  // oldest first
  std::array<bool, 256> key_down{};
  std::vector<INPUT> sent_inputs;
  std::deque<KeyInput> fed_back;
  bool feed_back = false;
  // A lasting cap on how many inputs each SendInput call takes; empty means no cap.
  std::optional<UINT> accepts;
  struct SendFault {
    unsigned skip = 0;
    UINT accepted = 0;
    DWORD error = 0;
  };
  std::optional<SendFault> send_fault;
  std::map<int, HookFault> hook_faults;
  std::optional<DWORD> window_fault;
  std::optional<DWORD> session_fault;
  std::vector<HookRecord> hook_log;
};

template <class F>
decltype(auto) with_state(F&& f) {
  return detail::with_sim_state<State>(std::forward<F>(f));
}

std::atomic<DWORD> next_thread_id{0x100};

// The calling thread's identity; when the thread ends its queue and hot keys go.
struct ThreadSlot {
  // The id is drawn when the thread first asks for it, not when it starts, so ids follow the order
  // of first use.
  DWORD id = next_thread_id.fetch_add(1);
  ~ThreadSlot() {
    std::vector<HWND> gone;
    with_state([&](State& s) {
      s.queues.erase(id);
      std::erase_if(s.hotkeys, [&](const auto& entry) { return entry.second.thread == id; });
      // The handles are gathered before the windows are erased, as the clipboard must still be
      // told which owners went.
      for (const auto& [hwnd, w] : s.windows)
        if (w.thread == id) gone.push_back(hwnd);
      std::erase_if(s.windows, [&](const auto& entry) { return entry.second.thread == id; });
      std::erase_if(s.timers, [&](const auto& entry) { return entry.second.thread == id; });
      std::erase_if(s.hooks, [&](const Hook& h) { return h.thread == id; });
    });
    for (HWND hwnd : gone) detail::forget_clipboard_owner(hwnd);
  }
};

// The thread_local slot is built on the first call in each thread, and its destructor does the
// clean-up when that thread ends.
DWORD current_thread_id() {
  thread_local ThreadSlot slot;
  return slot.id;
}

// Callers pass `create` for their own thread only, so a thread has no queue until it makes a
// message call, a window or a hook. The shared pointer keeps a queue alive for a poster that found
// it just before its thread ended.
std::shared_ptr<Queue> queue_of(DWORD thread, bool create) {
  return with_state([&](State& s) -> std::shared_ptr<Queue> {
    auto it = s.queues.find(thread);
    if (it != s.queues.end()) return it->second;
    if (!create) return nullptr;
    return s.queues.emplace(thread, std::make_shared<Queue>()).first->second;
  });
}

// Fails when the thread has no queue yet or has ended. The state is released before the queue's
// mutex is taken; GetMessageW nests them the other way round, queue first, so taking a queue's
// mutex inside with_state could deadlock.
bool post(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam, HWND hwnd = nullptr) {
  auto queue = queue_of(thread, false);
  if (!queue) return false;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->messages.push_back(MSG{hwnd, message, wParam, lParam, 0, POINT{0, 0}});
    ++queue->arrivals;
  }
  queue->cv.notify_all();
  return true;
}

// A null hwnd lets everything through, thread messages included, while a window handle shuts
// thread messages out. The bounds 0 and 0 mean no limit; otherwise both ends are inclusive.
bool in_filter(const MSG& m, HWND hwnd, UINT min, UINT max) {
  if (hwnd != nullptr && m.hwnd != hwnd) return false;
  return (min == 0 && max == 0) || (m.message >= min && m.message <= max);
}

// The hook call running on this thread, for CallNextHookEx.
thread_local SentCall* current_hook_call = nullptr;

// Runs the calls other threads made on this thread, the queue's lock released meanwhile.
void run_sent(Queue& queue, std::unique_lock<std::mutex>& lock) {
  while (!queue.sent.empty()) {
    auto call = queue.sent.front();
    // Taken off the queue before it runs: the call may enter GetMessageW or PeekMessageW on this
    // thread, and that nested run_sent must not find it again.
    queue.sent.pop_front();
    lock.unlock();
    current_hook_call = call.get();
    const LRESULT result = call->run();
    current_hook_call = nullptr;
    {
      // The result and `done` are written under the call's own mutex, so the waiting caller cannot
      // miss the change between its check and its wait.
      std::lock_guard<std::mutex> done(call->mutex);
      call->result = result;
      call->done = true;
    }
    call->cv.notify_all();
    // The loop looks at the queue again with the lock held, so calls that arrived during this one
    // run too before any message is taken.
    lock.lock();
  }
}

// How long the system waits for a hook thread before it passes the input on without it.
constexpr auto kHookTimeout = std::chrono::milliseconds(1000);

// Runs `run` on `thread` (directly when that is the calling thread) and waits for it; nullptr
// when the thread has no queue or does not answer in time.
std::shared_ptr<SentCall> send_call(DWORD thread, std::function<LRESULT()> run) {
  auto call = std::make_shared<SentCall>();
  call->run = std::move(run);
  // A thread that queued a call to itself would wait for an answer only it could give, and run
  // into the timeout.
  if (thread == current_thread_id()) {
    current_hook_call = call.get();
    call->result = call->run();
    current_hook_call = nullptr;
    call->done = true;
    return call;
  }
  auto queue = queue_of(thread, false);
  if (!queue) return nullptr;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->sent.push_back(call);
    // Calls count as arrivals too; without this a thread blocked in GetMessageW would be notified
    // but go back to waiting.
    ++queue->arrivals;
  }
  queue->cv.notify_all();
  std::unique_lock<std::mutex> lock(call->mutex);
  if (!call->cv.wait_for(lock, kHookTimeout, [&] { return call->done; })) return nullptr;
  return call;
}

// Takes a pending message for the filter after running the pending calls; nullopt when none.
std::optional<MSG> take(Queue& queue, HWND hwnd, UINT min, UINT max, bool remove) {
  for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
    if (!in_filter(*it, hwnd, min, max)) continue;
    MSG m = *it;
    if (remove) queue.messages.erase(it);
    return m;
  }
  return std::nullopt;
}

// A WM_TIMER of one of the thread's timers within the filter that is due, now due again a period
// later; nullopt when none is due.
std::optional<MSG> take_due_timer(DWORD thread, HWND hwnd, UINT min, UINT max) {
  const MSG probe{hwnd, WM_TIMER, 0, 0, 0, POINT{0, 0}};
  // Tests the message range alone, so a filter that leaves out WM_TIMER neither takes a timer nor
  // moves its due time. The window is matched against each timer's key below.
  if (!in_filter(probe, nullptr, min, max)) return std::nullopt;
  const auto now = detail::sim_clock().now();
  return with_state([&](State& s) -> std::optional<MSG> {
    for (auto& [key, timer] : s.timers) {
      if (timer.thread != thread || (hwnd != nullptr && key.first != hwnd)) continue;
      if (timer.due > now) continue;
      // Counted from now rather than from the missed time, so late ticks merge into one: a 10 ms
      // timer due at 100 and taken at 135 gives one message and is due next at 145.
      timer.due = now + timer.period;
      return MSG{key.first, WM_TIMER, key.second, 0, 0, POINT{0, 0}};
    }
    return std::nullopt;
  });
}

// When the thread's next timer within the filter is due; nullopt without one.
std::optional<noru::Clock::time_point> next_timer_due(DWORD thread, HWND hwnd, UINT min, UINT max) {
  // Must use the same filter as take_due_timer; were this one wider, GetMessageW would wake for a
  // timer it cannot take and spin.
  const MSG probe{hwnd, WM_TIMER, 0, 0, 0, POINT{0, 0}};
  if (!in_filter(probe, nullptr, min, max)) return std::nullopt;
  return with_state([&](const State& s) -> std::optional<noru::Clock::time_point> {
    std::optional<noru::Clock::time_point> next;
    for (const auto& [key, timer] : s.timers) {
      if (timer.thread != thread || (hwnd != nullptr && key.first != hwnd)) continue;
      if (!next || timer.due < *next) next = timer.due;
    }
    return next;
  });
}

constexpr UINT kModifiers = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;

// Modifiers in the low word, key in the high word, as WM_HOTKEY carries them: MOD_CONTROL with
// MOD_SHIFT is 6, and with key 0x41 the result is 0x00410006.
LPARAM pack(UINT modifiers, UINT vk) {
  return static_cast<LPARAM>((modifiers & 0xffff) | ((vk & 0xffff) << 16));
}

// Copies the holder out and posts after the state is released. Yields false for a free chord, for
// one held elsewhere, for a repeat the holder declined, and for a holder without a queue.
bool deliver(UINT message, UINT modifiers, UINT vk, bool repeat) {
  modifiers &= kModifiers;
  auto holder = with_state([&](const State& s) -> std::optional<HotKey> {
    auto it = s.hotkeys.find({modifiers, vk});
    if (it == s.hotkeys.end()) return std::nullopt;
    return it->second;
  });
  if (!holder || holder->thread == kElsewhere) return false;
  if (repeat && holder->no_repeat) return false;
  return post(holder->thread, message, static_cast<WPARAM>(holder->id), pack(modifiers, vk));
}

// Null, or a window of the calling thread.
bool is_own_window(HWND hwnd) {
  if (hwnd == nullptr) return true;
  const DWORD thread = current_thread_id();
  return with_state([&](const State& s) {
    auto it = s.windows.find(hwnd);
    return it != s.windows.end() && it->second.thread == thread;
  });
}

// The system's view of the generic modifier keys follows the left and right ones.
void set_key(State& s, UINT vk, bool down) {
  s.key_down[vk & 0xFF] = down;
  const auto pair = [&](UINT generic, UINT left, UINT right) {
    // With both shift keys held, letting go of the left one leaves VK_SHIFT down, because the
    // right one still counts.
    if (vk == left || vk == right) s.key_down[generic] = s.key_down[left] || s.key_down[right];
  };
  pair(VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
  pair(VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
  pair(VK_MENU, VK_LMENU, VK_RMENU);
}

// Calls the hooks of the type, newest first, until one keeps the input.
InputOutcome run_hooks(int id_hook, WPARAM message, LPARAM data) {
  // Works on a copy of the list, since the hook procedures run meanwhile and may install or remove
  // hooks. Such a change takes effect from the next input.
  auto hooks = with_state([&](const State& s) { return s.hooks; });
  InputOutcome outcome;
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
    if (it->id_hook != id_hook) continue;
    const HOOKPROC proc = it->proc;
    auto call = send_call(it->thread, [=] { return proc(HC_ACTION, message, data); });
    if (call == nullptr) continue;  // timed out or gone: the system passes the input on
    ++outcome.hooks_called;
    // Once set it stays set: a hook that returns 1 after calling CallNextHookEx still swallows the
    // input, whatever the older hooks answer.
    if (call->result != 0) outcome.swallowed = true;
    // A hook that returns 0 without calling CallNextHookEx ends the chain but does not swallow the
    // input, so the key state still changes.
    if (!call->called_next) break;
  }
  return outcome;
}

InputOutcome deliver_key(const KeyInput& input) {
  KBDLLHOOKSTRUCT data{input.vk, input.scan, input.flags, 0, input.extra};
  const bool up = input.message == WM_KEYUP || input.message == WM_SYSKEYUP;
  if (up) data.flags |= LLKHF_UP;
  auto outcome = run_hooks(WH_KEYBOARD_LL, input.message, reinterpret_cast<LPARAM>(&data));
  // The state changes after the hooks have run, so a hook that asks GetAsyncKeyState sees the keys
  // as they were before this input. A swallowed key leaves them untouched.
  if (!outcome.swallowed) with_state([&](State& s) { set_key(s, input.vk, !up); });
  return outcome;
}

std::vector<InputOutcome> deliver_fed_back() {
  std::vector<InputOutcome> outcomes;
  for (;;) {
    // Takes one input at a time and delivers it with the state released, as a hook may call
    // SendInput and append more. Those are delivered by the same loop, in order.
    auto next = with_state([](State& s) -> std::optional<KeyInput> {
      if (s.fed_back.empty()) return std::nullopt;
      KeyInput k = s.fed_back.front();
      s.fed_back.pop_front();
      return k;
    });
    if (!next) return outcomes;
    outcomes.push_back(deliver_key(*next));
  }
}

// Runs `msg` through the window procedure on the window's thread; false when it has none.
bool send_to_window(HWND hwnd, DWORD thread, WNDPROC proc, UINT msg, WPARAM wParam) {
  return send_call(thread, [=] { return proc(hwnd, msg, wParam, 0); }) != nullptr;
}

// Picks the windows first and reaches them afterwards, outside the state. The count covers
// messages queued when posting, and procedures that answered within the timeout when sending.
int notify_windows(bool session_only, UINT msg, WPARAM wParam, Delivery delivery) {
  auto windows = with_state([&](const State& s) {
    std::vector<std::pair<HWND, Window>> out;
    for (const auto& [hwnd, w] : s.windows)
      if (!session_only || w.session_notices) out.emplace_back(hwnd, w);
    return out;
  });
  int reached = 0;
  for (const auto& [hwnd, w] : windows) {
    const bool ok = delivery == Delivery::Posted
                        ? post(w.thread, msg, wParam, 0, hwnd)
                        : send_to_window(hwnd, w.thread, w.proc, msg, wParam);
    if (ok) ++reached;
  }
  return reached;
}

}  // namespace

// Input fed back from earlier SendInput calls goes first, to keep the order in which it was made.
// Its outcomes are dropped here; call flush_sent_input beforehand to see them.
InputOutcome inject_key(const KeyInput& input) {
  deliver_fed_back();
  return deliver_key(input);
}

InputOutcome inject_mouse(const MouseInput& input) {
  deliver_fed_back();
  // The pointer position is fixed at 0, 0, and mouse buttons do not enter the key state.
  MSLLHOOKSTRUCT data{POINT{0, 0}, input.mouse_data, input.flags, 0, input.extra};
  return run_hooks(WH_MOUSE_LL, input.message, reinterpret_cast<LPARAM>(&data));
}

std::vector<InputOutcome> flush_sent_input() { return deliver_fed_back(); }

// Sets the state directly, without running hooks or posting anything.
void set_key_state(UINT vk, bool down) {
  with_state([&](State& s) { set_key(s, vk, down); });
}

std::vector<INPUT> sent_inputs() {
  return with_state([](const State& s) { return s.sent_inputs; });
}

void set_send_input_feedback(bool feed_back) {
  with_state([&](State& s) { s.feed_back = feed_back; });
}

void set_send_input_accepts(std::optional<UINT> count) {
  with_state([&](State& s) { s.accepts = count; });
}

// Counts only calls that pass SendInput's argument and target checks. With skip 1 and accepted 2,
// the first call is unaffected, and a second one with five inputs takes two and reports the error.
void fail_send_input(unsigned skip, UINT accepted, DWORD error) {
  with_state([&](State& s) { s.send_fault = State::SendFault{skip, accepted, error}; });
}

std::optional<LRESULT> send_message(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return detail::send_message(hwnd, message, wParam, lParam);
}

int running_timers() {
  return with_state([](const State& s) { return static_cast<int>(s.timers.size()); });
}

namespace detail {

// Empty when the window does not exist, or when its thread has no queue or does not answer in
// time; a procedure that returns 0 gives 0, not an empty result.
std::optional<LRESULT> send_message(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto window = with_state([&](const State& s) -> std::optional<Window> {
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end()) return std::nullopt;
    return it->second;
  });
  if (!window) return std::nullopt;
  const WNDPROC proc = window->proc;
  auto call = send_call(window->thread, [=] { return proc(hwnd, message, wParam, lParam); });
  if (call == nullptr) return std::nullopt;
  return call->result;
}

std::optional<DWORD> window_thread(HWND hwnd) {
  return with_state([&](const State& s) -> std::optional<DWORD> {
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end()) return std::nullopt;
    return it->second.thread;
  });
}

}  // namespace detail

// One fault is kept per hook type, so a second call for the same type replaces the first. Faults
// for keyboard and mouse hooks are independent.
void fail_hook_install(int id_hook, DWORD error, unsigned skip,
                       std::optional<std::u16string> text) {
  if (text) set_system_message(error, *text);
  with_state([&](State& s) { s.hook_faults[id_hook] = HookFault{error, skip}; });
}

void fail_window_creation(DWORD error) {
  with_state([&](State& s) { s.window_fault = error; });
}

// Used up by the next WTSRegisterSessionNotification, which checks it before it looks at the
// window handle.
void fail_session_registration(DWORD error) {
  with_state([&](State& s) { s.session_fault = error; });
}

std::vector<HookRecord> hook_log() {
  return with_state([](const State& s) { return s.hook_log; });
}

int installed_hooks(int id_hook) {
  return with_state([&](const State& s) {
    return static_cast<int>(std::count_if(s.hooks.begin(), s.hooks.end(),
                                          [&](const Hook& h) { return h.id_hook == id_hook; }));
  });
}

int windows_of_class(const std::u16string& class_name) {
  return with_state([&](const State& s) {
    int n = 0;
    for (const auto& [hwnd, w] : s.windows)
      if (w.class_name == class_name) ++n;
    return n;
  });
}

int session_registrations() {
  return with_state([](const State& s) {
    int n = 0;
    for (const auto& [hwnd, w] : s.windows)
      if (w.session_notices) ++n;
    return n;
  });
}

int broadcast_power(WPARAM event, Delivery delivery) {
  return notify_windows(false, WM_POWERBROADCAST, event, delivery);
}

int notify_session_change(WPARAM code, Delivery delivery) {
  return notify_windows(true, WM_WTSSESSION_CHANGE, code, delivery);
}

// Clears key state, recorded input, faults and the hook log. Queues, windows, timers, hooks and
// hot keys stay, as they belong to threads that may still be running.
void reset_input() {
  with_state([](State& s) {
    s.key_down = {};
    s.sent_inputs.clear();
    s.fed_back.clear();
    s.feed_back = false;
    s.accepts.reset();
    s.send_fault.reset();
    s.hook_faults.clear();
    s.window_fault.reset();
    s.session_fault.reset();
    s.hook_log.clear();
  });
}

namespace {

// The physical keys of a chord, as the user holds them: the left key of each modifier.
void set_chord_keys(UINT modifiers, UINT vk, bool down) {
  with_state([&](State& s) {
    const std::pair<UINT, UINT> keys[] = {{MOD_CONTROL, VK_LCONTROL},
                                          {MOD_ALT, VK_LMENU},
                                          {MOD_SHIFT, VK_LSHIFT},
                                          {MOD_WIN, VK_LWIN}};
    // Modifier bits outside this table, such as MOD_NOREPEAT, press nothing.
    for (const auto& [mod, key] : keys)
      if (modifiers & mod) set_key(s, key, down);
    set_key(s, vk, down);
  });
}

}  // namespace

// The keys go down before the message is posted, so the receiver finds them held when it asks
// GetAsyncKeyState. They stay down until release_hotkey, even when this returns false, and no hook
// sees them.
bool press_hotkey(UINT modifiers, UINT vk, bool repeat) {
  set_chord_keys(modifiers, vk, true);
  return deliver(WM_HOTKEY, modifiers, vk, repeat);
}

void release_hotkey(UINT modifiers, UINT vk) { set_chord_keys(modifiers, vk, false); }

bool register_hotkey_elsewhere(UINT modifiers, UINT vk) {
  return with_state([&](State& s) {
    // The default HotKey belongs to kElsewhere. An existing holder is kept and the result is
    // false, as emplace does not replace.
    return s.hotkeys.emplace(Chord{modifiers & kModifiers, vk}, HotKey{}).second;
  });
}

// True whether a simulated thread or another application holds the chord.
bool is_hotkey_registered(UINT modifiers, UINT vk) {
  return with_state([&](const State& s) {
    return s.hotkeys.count(Chord{modifiers & kModifiers, vk}) != 0;
  });
}

// Hot keys of simulated threads remain; they go through UnregisterHotKey or when the thread ends.
void reset_hotkeys() {
  with_state([](State& s) {
    std::erase_if(s.hotkeys, [](const auto& entry) { return entry.second.thread == kElsewhere; });
  });
}

}  // namespace win32sim

extern "C" {

DWORD GetCurrentThreadId() { return win32sim::current_thread_id(); }

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  using namespace win32sim;
  if (lpMsg == nullptr) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!is_own_window(hWnd)) {
    detail::set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  const DWORD thread = current_thread_id();
  auto queue = queue_of(thread, true);
  std::unique_lock<std::mutex> lock(queue->mutex);
  for (;;) {
    // Sent calls come first, then queued messages, then due timers. A steady flow of posted
    // messages therefore holds timers back.
    run_sent(*queue, lock);
    if (auto m = take(*queue, hWnd, wMsgFilterMin, wMsgFilterMax, true)) {
      *lpMsg = *m;
      return m->message == WM_QUIT ? FALSE : TRUE;
    }
    if (auto m = take_due_timer(thread, hWnd, wMsgFilterMin, wMsgFilterMax)) {
      *lpMsg = *m;
      return TRUE;
    }
    // Read with the lock held since the last look at the queue, so nothing can arrive unnoticed
    // between that look and the wait.
    const std::uint64_t seen = queue->arrivals;
    const auto arrived = [&] { return queue->arrivals != seen; };
    // Either wake-up goes back to the top, where the arrival may turn out to be a sent call or a
    // message outside the filter; the thread then waits again.
    if (auto due = next_timer_due(thread, hWnd, wMsgFilterMin, wMsgFilterMax))
      detail::sim_clock().wait_until(lock, queue->cv, *due, std::stop_token(), arrived);
    else queue->cv.wait(lock, arrived);
  }
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  using namespace win32sim;
  if (lpMsg == nullptr) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!is_own_window(hWnd)) {
    detail::set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const DWORD thread = current_thread_id();
  auto queue = queue_of(thread, true);
  std::unique_lock<std::mutex> lock(queue->mutex);
  // Sent calls run even when no message is found and FALSE is returned, so a thread that only
  // peeks still answers hooks.
  run_sent(*queue, lock);
  auto m = take(*queue, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0);
  // Taking a timer moves its due time, so a peek that removes nothing must not do it and does not
  // report timers.
  if (!m && (wRemoveMsg & PM_REMOVE) != 0)
    m = take_due_timer(thread, hWnd, wMsgFilterMin, wMsgFilterMax);
  if (!m) return FALSE;
  *lpMsg = *m;
  return TRUE;
}

// The message carries no window, so DispatchMessageW ignores it; the receiving loop has to handle
// it itself.
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  using namespace win32sim;
  if (!post(idThread, Msg, wParam, lParam)) {
    detail::set_last_error(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

BOOL RegisterHotKey(HWND hWnd, int id, UINT fsModifiers, UINT vk) {
  using namespace win32sim;
  if (hWnd != nullptr) {
    detail::set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if ((fsModifiers & ~(kModifiers | MOD_NOREPEAT)) != 0) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD thread = current_thread_id();
  // MOD_NOREPEAT is kept beside the chord, not in its key, so the same keys with and without it
  // clash. A chord already held by the calling thread is refused too. No queue is made here: until
  // the thread has one, a press is not delivered.
  const bool added = with_state([&](State& s) {
    HotKey key{thread, id, (fsModifiers & MOD_NOREPEAT) != 0};
    return s.hotkeys.emplace(Chord{fsModifiers & kModifiers, vk}, key).second;
  });
  if (!added) {
    detail::set_last_error(ERROR_HOTKEY_ALREADY_REGISTERED);
    return FALSE;
  }
  return TRUE;
}

BOOL UnregisterHotKey(HWND hWnd, int id) {
  using namespace win32sim;
  if (hWnd != nullptr) {
    detail::set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const DWORD thread = current_thread_id();
  const auto removed = with_state([&](State& s) {
    // Removes each chord the calling thread holds under the id; the same id in another thread is
    // left alone.
    return std::erase_if(s.hotkeys, [&](const auto& entry) {
      return entry.second.thread == thread && entry.second.id == id;
    });
  });
  if (removed == 0) {
    detail::set_last_error(ERROR_HOTKEY_NOT_REGISTERED);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"

extern "C" {

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll,
                                DWORD dwMilliseconds, DWORD /*dwWakeMask*/) {
  using namespace win32sim;
  auto queue = queue_of(current_thread_id(), true);
  // Looks at whatever is queued, including messages a previous call already reported, so it
  // returns at once until the thread takes them.
  const auto pending = [&] { return !queue->messages.empty() || !queue->sent.empty(); };
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
  for (;;) {
    if (nCount > 0) {
      // Handles are polled first, with no wait, so a signalled one wins over a waiting message.
      // Any result but a timeout goes straight to the caller, failures included.
      const DWORD got = WaitForMultipleObjectsEx(nCount, pHandles, fWaitAll, 0, FALSE);
      if (got != WAIT_TIMEOUT) return got;
    }
    std::unique_lock<std::mutex> lock(queue->mutex);
    // One past the handles: with two handles, 0 and 1 name them and 2 means there is something in
    // the queue.
    if (pending()) return WAIT_OBJECT_0 + nCount;
    if (dwMilliseconds == 0) return WAIT_TIMEOUT;
    // With events to watch, look at them again every millisecond: they wake another lock.
    auto until = deadline;
    if (nCount > 0)
      until = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
    // Without handles there is nothing to poll, so an endless wait can rest on the queue alone;
    // the deadline worked out from INFINITE is not meant as a limit.
    if (dwMilliseconds == INFINITE && nCount == 0) {
      queue->cv.wait(lock, pending);
      return WAIT_OBJECT_0 + nCount;
    }
    // With handles this wait ends after at most about a millisecond, and the loop goes round to
    // poll them again; the check below ends it once the real deadline has passed.
    if (queue->cv.wait_until(lock, until, pending)) return WAIT_OBJECT_0 + nCount;
    if (dwMilliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline)
      return WAIT_TIMEOUT;
  }
}

ATOM RegisterClassW(const WNDCLASSW* lpWndClass) {
  using namespace win32sim;
  if (lpWndClass == nullptr || lpWndClass->lpszClassName == nullptr ||
      lpWndClass->lpfnWndProc == nullptr) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string name(reinterpret_cast<const char16_t*>(lpWndClass->lpszClassName));
  const auto atom = with_state([&](State& s) -> ATOM {
    // A name already taken keeps its first procedure. Names compare exactly, case included.
    if (!s.classes.emplace(name, lpWndClass->lpfnWndProc).second) return 0;
    // The size is read after the insertion, so the first class gets 0xC001 and 0 stays free to
    // mean failure.
    return static_cast<ATOM>(0xC000 + s.classes.size());
  });
  if (atom == 0) detail::set_last_error(ERROR_CLASS_ALREADY_EXISTS);
  return atom;
}

HWND CreateWindowExW(DWORD /*dwExStyle*/, LPCWSTR lpClassName, LPCWSTR /*lpWindowName*/,
                     DWORD /*dwStyle*/, int /*X*/, int /*Y*/, int /*nWidth*/, int /*nHeight*/,
                     HWND hWndParent, HMENU hMenu, HINSTANCE /*hInstance*/, LPVOID /*lpParam*/) {
  using namespace win32sim;
  if (lpClassName == nullptr || (hWndParent != nullptr && hWndParent != HWND_MESSAGE) ||
      hMenu != nullptr) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const DWORD thread = current_thread_id();
  // Made before the window exists in the state, so that other threads can post or send to it as
  // soon as they can find it.
  queue_of(thread, true);
  const std::u16string name(reinterpret_cast<const char16_t*>(lpClassName));
  DWORD error = ERROR_SUCCESS;
  HWND hwnd = with_state([&](State& s) -> HWND {
    // Checked before the class lookup and then cleared, so one creation fails and the next goes
    // ahead.
    if (s.window_fault) {
      error = *s.window_fault;
      s.window_fault.reset();
      return nullptr;
    }
    auto it = s.classes.find(name);
    if (it == s.classes.end()) {
      error = ERROR_CANNOT_FIND_WND_CLASS;
      return nullptr;
    }
    HWND h = reinterpret_cast<HWND>(s.next_handle += 0x10);
    // Creation sends no message to the procedure, and the user data starts at 0.
    s.windows.emplace(h, Window{thread, it->second, name, false});
    return h;
  });
  if (hwnd == nullptr) detail::set_last_error(error);
  return hwnd;
}

BOOL DestroyWindow(HWND hWnd) {
  using namespace win32sim;
  const DWORD thread = current_thread_id();
  DWORD error = ERROR_SUCCESS;
  // Only looks the window up; the procedure has to run after the state is released. Each failed
  // check leaves it null, with the reason in `error`.
  const WNDPROC proc = with_state([&](const State& s) -> WNDPROC {
    auto it = s.windows.find(hWnd);
    if (it == s.windows.end()) {
      error = ERROR_INVALID_WINDOW_HANDLE;
      return nullptr;
    }
    if (it->second.thread != thread) {
      error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    return it->second.proc;
  });
  if (proc == nullptr) {
    detail::set_last_error(error);
    return FALSE;
  }
  // The clipboard's owner renders what still waits before it goes, as the system asks it to.
  if (detail::owns_delayed_formats(hWnd)) proc(hWnd, WM_RENDERALLFORMATS, 0, 0);
  // The window is still registered while this runs, so the procedure can read its user data with
  // GetWindowLongPtrW. It is erased only afterwards.
  proc(hWnd, WM_DESTROY, 0, 0);
  with_state([&](State& s) {
    s.windows.erase(hWnd);
    // Timers are keyed by window and would otherwise keep firing for a handle that no longer
    // exists.
    std::erase_if(s.timers, [&](const auto& entry) { return entry.first.first == hWnd; });
  });
  detail::forget_clipboard_owner(hWnd);
  return TRUE;
}

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  using namespace win32sim;
  if (nIndex != GWLP_USERDATA) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto previous = with_state([&](State& s) -> std::optional<LONG_PTR> {
    auto it = s.windows.find(hWnd);
    if (it == s.windows.end()) return std::nullopt;
    return std::exchange(it->second.user_data, dwNewLong);
  });
  if (!previous) detail::set_last_error(ERROR_INVALID_WINDOW_HANDLE);
  // A result of 0 may be the previous value or a failure. The last error is not touched on
  // success, so a caller that must tell them apart clears it first.
  return previous.value_or(0);
}

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
  using namespace win32sim;
  if (nIndex != GWLP_USERDATA) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto value = with_state([&](const State& s) -> std::optional<LONG_PTR> {
    auto it = s.windows.find(hWnd);
    if (it == s.windows.end()) return std::nullopt;
    return it->second.user_data;
  });
  if (!value) detail::set_last_error(ERROR_INVALID_WINDOW_HANDLE);
  return value.value_or(0);
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  using namespace win32sim;
  if (hWnd == nullptr || lpTimerFunc != nullptr) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!is_own_window(hWnd)) {
    detail::set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Shorter periods are raised to this: a request for 0 or 5 ms runs at 10 ms.
  constexpr UINT kMinimumMs = 10;  // USER_TIMER_MINIMUM
  const auto period = std::chrono::milliseconds(std::max(uElapse, kMinimumMs));
  const auto now = detail::sim_clock().now();
  const DWORD thread = current_thread_id();
  // 0 means failure in the return value, so a timer asked for with id 0 is kept as 1. KillTimer
  // needs the returned id.
  const UINT_PTR id = nIDEvent == 0 ? 1 : nIDEvent;
  // Setting a timer that is already running replaces it, and its period starts again from now.
  with_state([&](State& s) { s.timers[{hWnd, id}] = Timer{thread, period, now + period}; });
  return id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  using namespace win32sim;
  const bool killed = with_state([&](State& s) { return s.timers.erase({hWnd, uIDEvent}) != 0; });
  if (!killed) detail::set_last_error(ERROR_INVALID_PARAMETER);
  return killed ? TRUE : FALSE;
}

void PostQuitMessage(int nExitCode) {
  using namespace win32sim;
  const DWORD thread = current_thread_id();
  // Makes sure there is a queue, since post refuses a thread without one and its result is not
  // looked at here. The quit message lines up behind those already queued.
  queue_of(thread, true);
  post(thread, WM_QUIT, static_cast<WPARAM>(nExitCode), 0);
}

LRESULT DefWindowProcW(HWND /*hWnd*/, UINT /*Msg*/, WPARAM /*wParam*/, LPARAM /*lParam*/) {
  return 0;
}

BOOL TranslateMessage(const MSG* /*lpMsg*/) { return FALSE; }

// Runs the procedure on the calling thread, outside the state. A message still queued when its
// window was destroyed ends in the invalid handle error.
LRESULT DispatchMessageW(const MSG* lpMsg) {
  using namespace win32sim;
  if (lpMsg == nullptr || lpMsg->hwnd == nullptr) return 0;
  const WNDPROC proc = with_state([&](const State& s) -> WNDPROC {
    auto it = s.windows.find(lpMsg->hwnd);
    return it == s.windows.end() ? nullptr : it->second.proc;
  });
  if (proc == nullptr) {
    detail::set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

BOOL WTSRegisterSessionNotification(HWND hWnd, DWORD /*dwFlags*/) {
  using namespace win32sim;
  DWORD error = ERROR_SUCCESS;
  with_state([&](State& s) {
    if (s.session_fault) {
      error = *s.session_fault;
      s.session_fault.reset();
      return;
    }
    auto it = s.windows.find(hWnd);
    if (it == s.windows.end()) {
      error = ERROR_INVALID_WINDOW_HANDLE;
      return;
    }
    // A flag, not a count: registering twice is the same as once, and one unregistration turns the
    // notices off.
    it->second.session_notices = true;
  });
  if (error != ERROR_SUCCESS) {
    detail::set_last_error(error);
    return FALSE;
  }
  return TRUE;
}

BOOL WTSUnRegisterSessionNotification(HWND hWnd) {
  using namespace win32sim;
  const bool found = with_state([&](State& s) {
    auto it = s.windows.find(hWnd);
    if (it == s.windows.end()) return false;
    it->second.session_notices = false;
    return true;
  });
  if (!found) {
    detail::set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE /*hmod*/, DWORD dwThreadId) {
  using namespace win32sim;
  if ((idHook != WH_KEYBOARD_LL && idHook != WH_MOUSE_LL) || lpfn == nullptr || dwThreadId != 0) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const DWORD thread = current_thread_id();
  // Hook calls reach this thread through its queue, so it must keep calling GetMessageW or
  // PeekMessageW; otherwise each input from another thread waits out the timeout.
  queue_of(thread, true);
  DWORD error = ERROR_SUCCESS;
  HHOOK hook = with_state([&](State& s) -> HHOOK {
    // Calls refused for their arguments do not get here and so do not use up the skip count.
    if (auto it = s.hook_faults.find(idHook); it != s.hook_faults.end()) {
      if (it->second.skip == 0) {
        error = it->second.error;
        s.hook_faults.erase(it);
        return nullptr;
      }
      --it->second.skip;
    }
    HHOOK h = reinterpret_cast<HHOOK>(s.next_handle += 0x10);
    // Added at the end, which makes it the first to be called, as run_hooks walks the list
    // backwards.
    s.hooks.push_back(Hook{h, idHook, lpfn, thread});
    s.hook_log.push_back(HookRecord{true, idHook, h, thread});
    return h;
  });
  if (hook == nullptr) detail::set_last_error(error);
  return hook;
}

LRESULT CallNextHookEx(HHOOK /*hhk*/, int /*nCode*/, WPARAM /*wParam*/, LPARAM /*lParam*/) {
  // Only notes the wish to pass the input on. run_hooks calls the older hook after this one has
  // returned, so the 0 here is not that hook's answer.
  if (win32sim::current_hook_call != nullptr) win32sim::current_hook_call->called_next = true;
  return 0;
}

BOOL UnhookWindowsHookEx(HHOOK hhk) {
  using namespace win32sim;
  const bool removed = with_state([&](State& s) {
    auto it = std::find_if(s.hooks.begin(), s.hooks.end(),
                           [&](const Hook& h) { return h.handle == hhk; });
    if (it == s.hooks.end()) return false;
    // Logged before the erase, which invalidates the iterator. The entry names the thread that
    // installed the hook, whichever thread removes it.
    s.hook_log.push_back(HookRecord{false, it->id_hook, hhk, it->thread});
    s.hooks.erase(it);
    return true;
  });
  if (!removed) {
    detail::set_last_error(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
  }
  return TRUE;
}

SHORT GetAsyncKeyState(int vKey) {
  using namespace win32sim;
  if (vKey < 0 || vKey > 0xFF) return 0;
  const bool down =
      with_state([&](const State& s) { return s.key_down[static_cast<std::size_t>(vKey)]; });
  // Only the top bit is given, which makes the SHORT negative while the key is down; whether it
  // was pressed since the last call is not tracked.
  return down ? static_cast<SHORT>(0x8000) : SHORT{0};
}

UINT SendInput(UINT cInputs, LPINPUT pInputs, int cbSize) {
  using namespace win32sim;
  if (pInputs == nullptr || cbSize != static_cast<int>(sizeof(INPUT))) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Input into a window of a higher integrity level is refused whole.
  if (detail::target_refuses_input()) {
    detail::set_last_error(ERROR_ACCESS_DENIED);
    return 0;
  }
  const UINT taken = with_state([&](State& s) {
    // The lasting cap applies first and a one-time fault can only lower it: with a cap of 3 and a
    // fault that accepts 5, three inputs are taken.
    UINT accepted = s.accepts ? std::min(*s.accepts, cInputs) : cInputs;
    std::optional<DWORD> fault;
    if (s.send_fault) {
      if (s.send_fault->skip > 0) {
        --s.send_fault->skip;
      } else {
        accepted = std::min(accepted, s.send_fault->accepted);
        fault = s.send_fault->error;
        s.send_fault.reset();
      }
    }
    for (UINT i = 0; i < accepted; ++i) {
      const INPUT& in = pInputs[i];
      s.sent_inputs.push_back(in);
      // Everything accepted is recorded, but only keyboard input is fed back, and only while a
      // test has switched that on.
      if (!s.feed_back || in.type != INPUT_KEYBOARD) continue;
      const bool up = (in.ki.dwFlags & KEYEVENTF_KEYUP) != 0;
      DWORD flags = LLKHF_INJECTED;
      if (in.ki.dwFlags & KEYEVENTF_EXTENDEDKEY) flags |= LLKHF_EXTENDED;
      // Merely queued: the hooks see it at the next inject_key, inject_mouse or flush_sent_input,
      // not inside this call.
      s.fed_back.push_back(
          KeyInput{up ? WM_KEYUP : WM_KEYDOWN, in.ki.wVk, in.ki.wScan, flags, in.ki.dwExtraInfo});
    }
    // A fault whose count covers the whole request leaves no trace in the last error. A shortfall
    // caused by the cap alone reports ERROR_ACCESS_DENIED.
    if (accepted < cInputs) detail::set_last_error(fault.value_or(ERROR_ACCESS_DENIED));
    return accepted;
  });
  // Runs after the state is released and passes only the inputs that were taken, which may be
  // none.
  detail::deliver_to_target(pInputs, taken);
  return taken;
}

}  // extern "C"
