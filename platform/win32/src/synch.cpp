// The simulated kernel events: handles counted until closed, manual and automatic reset,
// waits on one or several events with time-outs, and the performance counter.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core_audio_sim.h"
#include "sim.h"

namespace win32sim {
namespace {

struct Event {
  // A wait that takes the event leaves `signaled` alone when this is true and clears it when
  // false, so an automatic event releases one wait for each time it is set.
  bool manual_reset;
  bool signaled;
  // The value of detail::generation() at creation. open_handles compares it with the current one,
  // so events left from an earlier generation drop out of its count although their handles still
  // work.
  std::uint64_t generation;
  int waiters = 0;
};

// The one mutex guards the handle table and the fields of each event, so a wait can test several
// events and take them as a single step.
struct Kernel {
  std::mutex mutex;
  std::condition_variable changed;  // an event was set, or a wait began
  // Shared ownership lets a wait keep its events alive when CloseHandle erases the entry
  // meanwhile.
  std::map<std::uintptr_t, std::shared_ptr<Event>> handles;
  // Counts up by 4 and is not wound back on close: the first handles are 0x1000, 0x1004, 0x1008. A
  // closed handle therefore stays invalid instead of naming a later event, and null is not in the
  // table.
  std::uintptr_t next = 0x1000;
};

// NOTE: the simulated system's own state, one per process like the kernel it stands for.
Kernel& kernel() {
  static Kernel k;
  return k;
}

// Stands still until set_performance_counter or reset_kernel stores a value. It is atomic because
// it is read and written without the kernel's mutex.
std::atomic<std::int64_t> counter{0};

std::uintptr_t key(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }

std::shared_ptr<Event> find(Kernel& k, HANDLE h) {
  auto it = k.handles.find(key(h));
  return it == k.handles.end() ? nullptr : it->second;
}

HANDLE create_event(LPSECURITY_ATTRIBUTES attributes, BOOL manual, BOOL initial, bool has_name) {
  // The planned fault is taken before the arguments are looked at, so it is used up even by a call
  // that would have been refused anyway.
  if (auto fault = detail::take_fault(CoreAudioCall::CreateEvent)) {
    detail::set_last_error(static_cast<DWORD>(fault->code));
    return nullptr;
  }
  if (attributes != nullptr || has_name) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Kernel& k = kernel();
  std::lock_guard<std::mutex> lock(k.mutex);
  const std::uintptr_t value = k.next;
  k.next += 4;
  k.handles[value] =
      std::make_shared<Event>(Event{manual != FALSE, initial != FALSE, detail::generation()});
  return reinterpret_cast<HANDLE>(value);
}

bool set_event(HANDLE h) {
  Kernel& k = kernel();
  std::lock_guard<std::mutex> lock(k.mutex);
  auto event = find(k, h);
  if (event == nullptr) return false;
  event->signaled = true;
  // One condition variable serves the waits on every event and wait_until_waited_on as well, so
  // waking a single thread could pick one that has no use for this event. With an automatic event,
  // the first waiter to get the mutex takes it and the others sleep on.
  k.changed.notify_all();
  return true;
}

// Satisfies the wait if it can: the index of the event taken, `count` for all of them.
std::optional<DWORD> try_take(const std::vector<std::shared_ptr<Event>>& events, bool all) {
  if (all) {
    // Checks everything before changing anything: if one event is missing, the automatic ones
    // already signaled must stay so for other waits.
    for (const auto& e : events)
      if (!e->signaled) return std::nullopt;
    for (const auto& e : events)
      if (!e->manual_reset) e->signaled = false;
    return WAIT_OBJECT_0;
  }
  // The lowest signaled index wins and the later ones stay untouched. With events 1 and 2 of three
  // signaled, the result is WAIT_OBJECT_0 + 1 and event 2 is still there for the next wait.
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!events[i]->signaled) continue;
    if (!events[i]->manual_reset) events[i]->signaled = false;
    return WAIT_OBJECT_0 + static_cast<DWORD>(i);
  }
  return std::nullopt;
}

DWORD wait(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
  if (auto fault = detail::take_fault(CoreAudioCall::WaitForMultipleObjects)) {
    detail::set_last_error(static_cast<DWORD>(fault->code));
    return WAIT_FAILED;
  }
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  Kernel& k = kernel();
  std::unique_lock<std::mutex> lock(k.mutex);
  std::vector<std::shared_ptr<Event>> events;
  // Resolves each handle before any waiter is counted, so an invalid one can return at once with
  // nothing to undo.
  for (DWORD i = 0; i < count; ++i) {
    auto e = find(k, handles[i]);
    if (e == nullptr) {
      detail::set_last_error(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    events.push_back(std::move(e));
  }
  for (auto& e : events) ++e->waiters;
  // Wakes wait_until_waited_on. It can look at `waiters` only when this thread gives up the mutex
  // inside a wait on `changed`, so a call that is satisfied at once, or that only polls, is not
  // seen as waiting.
  k.changed.notify_all();
  // Fixed once before the loop, so wake-ups caused by other events do not prolong the time-out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (auto taken = try_take(events, wait_all != FALSE)) {
      result = *taken;
      break;
    }
    // A time-out of zero is a poll: one try under the lock and no sleep.
    if (milliseconds == 0) break;
    if (milliseconds == INFINITE) {
      k.changed.wait(lock);
    } else if (k.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      // The event may have been set just as the time ran out. One last try prefers taking it to
      // reporting WAIT_TIMEOUT.
      if (auto taken = try_take(events, wait_all != FALSE)) result = *taken;
      break;
    }
  }
  for (auto& e : events) --e->waiters;
  return result;
}

}  // namespace

std::size_t open_handles() {
  Kernel& k = kernel();
  std::lock_guard<std::mutex> lock(k.mutex);
  std::size_t n = 0;
  for (const auto& [value, event] : k.handles)
    if (event->generation == detail::generation()) ++n;
  return n;
}

bool is_open_handle(HANDLE handle) {
  Kernel& k = kernel();
  std::lock_guard<std::mutex> lock(k.mutex);
  return find(k, handle) != nullptr;
}

// Lets a test act once another thread is really blocked on the event. False when the time runs out
// first, which is also the outcome for a handle that is not open.
bool wait_until_waited_on(HANDLE handle, std::chrono::milliseconds timeout) {
  Kernel& k = kernel();
  std::unique_lock<std::mutex> lock(k.mutex);
  return k.changed.wait_for(lock, timeout, [&] {
    auto e = find(k, handle);
    return e != nullptr && e->waiters > 0;
  });
}

void set_performance_counter(std::int64_t ticks) { counter = ticks; }

namespace detail {

// Sets the event as SetEvent does, but past any fault planned for that call and without touching
// the last error.
bool signal_event(HANDLE handle) { return set_event(handle); }

std::int64_t performance_counter() { return counter.load(); }

// Resets the counter alone. Events and their handles stay as they are.
void reset_kernel() { counter = 0; }

}  // namespace detail
}  // namespace win32sim

using win32sim::CoreAudioCall;

extern "C" {

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCSTR lpName) {
  return win32sim::create_event(lpEventAttributes, bManualReset, bInitialState, lpName != nullptr);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName) {
  return win32sim::create_event(lpEventAttributes, bManualReset, bInitialState, lpName != nullptr);
}

BOOL SetEvent(HANDLE hEvent) {
  if (auto fault = win32sim::detail::take_fault(CoreAudioCall::SetEvent)) {
    win32sim::detail::set_last_error(static_cast<DWORD>(fault->code));
    return FALSE;
  }
  if (!win32sim::set_event(hEvent)) {
    win32sim::detail::set_last_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  auto& k = win32sim::kernel();
  std::lock_guard<std::mutex> lock(k.mutex);
  auto event = win32sim::find(k, hEvent);
  if (event == nullptr) {
    win32sim::detail::set_last_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // No notification is needed, since clearing an event cannot satisfy a wait.
  event->signaled = false;
  return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
  auto& k = win32sim::kernel();
  std::lock_guard<std::mutex> lock(k.mutex);
  // The erased count tells an open handle from an unknown one, so closing the same handle twice
  // fails the second time with ERROR_INVALID_HANDLE.
  if (k.handles.erase(win32sim::key(hObject)) == 0) {
    win32sim::detail::set_last_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  // Shares the path of the multiple wait, so a fault planned for WaitForMultipleObjects strikes
  // this call too.
  return win32sim::wait(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL /*bAlertable*/) {
  return win32sim::wait(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                               DWORD dwMilliseconds, BOOL /*bAlertable*/) {
  return win32sim::wait(nCount, lpHandles, bWaitAll, dwMilliseconds);
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (auto fault = win32sim::detail::take_fault(CoreAudioCall::QueryPerformanceFrequency)) {
    win32sim::detail::set_last_error(static_cast<DWORD>(fault->code));
    return FALSE;
  }
  if (lpFrequency == nullptr) return FALSE;
  // Ten million ticks a second make a tick 100 nanoseconds: a counter set to 5,000,000 reads as
  // half a second.
  lpFrequency->QuadPart = 10'000'000;
  return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (lpPerformanceCount == nullptr) return FALSE;
  lpPerformanceCount->QuadPart = win32sim::counter.load();
  return TRUE;
}

}  // extern "C"
