// The simulated thread message queues and the session's hot keys, kept together: a thread's
// hot keys go with its queue when it ends.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "sim.h"
#include "win32/hotkey.h"
#include "win32/messages.h"
#include "win32/testing/hotkey.h"

namespace win32sim {
namespace {

// NOTE: a queue has its own mutex, not the state's, so that a waiting GetMessageW holds
// nothing the posting threads need.
struct Queue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<MSG> messages;
};

constexpr DWORD kElsewhere = 0;  // the thread of a hot key another application holds

struct HotKey {
  DWORD thread = kElsewhere;
  int id = 0;
  bool no_repeat = false;
};

using Chord = std::pair<UINT, UINT>;  // modifiers without MOD_NOREPEAT, virtual key

struct State {
  std::map<DWORD, std::shared_ptr<Queue>> queues;
  std::map<Chord, HotKey> hotkeys;
};

template <class F>
decltype(auto) with_state(F&& f) {
  return detail::with_sim_state<State>(std::forward<F>(f));
}

std::atomic<DWORD> next_thread_id{0x100};

// The calling thread's identity; when the thread ends its queue and hot keys go.
struct ThreadSlot {
  DWORD id = next_thread_id.fetch_add(1);
  ~ThreadSlot() {
    with_state([&](State& s) {
      s.queues.erase(id);
      std::erase_if(s.hotkeys, [&](const auto& entry) { return entry.second.thread == id; });
    });
  }
};

DWORD current_thread_id() {
  thread_local ThreadSlot slot;
  return slot.id;
}

std::shared_ptr<Queue> queue_of(DWORD thread, bool create) {
  return with_state([&](State& s) -> std::shared_ptr<Queue> {
    auto it = s.queues.find(thread);
    if (it != s.queues.end()) return it->second;
    if (!create) return nullptr;
    return s.queues.emplace(thread, std::make_shared<Queue>()).first->second;
  });
}

bool post(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
  auto queue = queue_of(thread, false);
  if (!queue) return false;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->messages.push_back(MSG{nullptr, message, wParam, lParam, 0, POINT{0, 0}});
  }
  queue->cv.notify_all();
  return true;
}

bool in_filter(const MSG& m, UINT min, UINT max) {
  return (min == 0 && max == 0) || (m.message >= min && m.message <= max);
}

// The first message within the filter; removed when `remove`.
std::optional<MSG> take(Queue& queue, UINT min, UINT max, bool remove) {
  for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
    if (!in_filter(*it, min, max)) continue;
    MSG m = *it;
    if (remove) queue.messages.erase(it);
    return m;
  }
  return std::nullopt;
}

constexpr UINT kModifiers = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;

LPARAM pack(UINT modifiers, UINT vk) {
  return static_cast<LPARAM>((modifiers & 0xffff) | ((vk & 0xffff) << 16));
}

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

}  // namespace

bool press_hotkey(UINT modifiers, UINT vk, bool repeat) {
  return deliver(WM_HOTKEY, modifiers, vk, repeat);
}

bool release_hotkey(UINT modifiers, UINT vk) {
  return deliver(WM_SIM_HOTKEY_RELEASED, modifiers, vk, false);
}

bool register_hotkey_elsewhere(UINT modifiers, UINT vk) {
  return with_state([&](State& s) {
    return s.hotkeys.emplace(Chord{modifiers & kModifiers, vk}, HotKey{}).second;
  });
}

bool is_hotkey_registered(UINT modifiers, UINT vk) {
  return with_state([&](const State& s) {
    return s.hotkeys.count(Chord{modifiers & kModifiers, vk}) != 0;
  });
}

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
  if (lpMsg == nullptr || hWnd != nullptr) {
    detail::set_last_error(hWnd != nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto queue = queue_of(current_thread_id(), true);
  std::unique_lock<std::mutex> lock(queue->mutex);
  std::optional<MSG> m;
  queue->cv.wait(lock, [&] {
    m = take(*queue, wMsgFilterMin, wMsgFilterMax, true);
    return m.has_value();
  });
  *lpMsg = *m;
  return m->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  using namespace win32sim;
  if (lpMsg == nullptr || hWnd != nullptr) {
    detail::set_last_error(hWnd != nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto queue = queue_of(current_thread_id(), true);
  std::lock_guard<std::mutex> lock(queue->mutex);
  auto m = take(*queue, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0);
  if (!m) return FALSE;
  *lpMsg = *m;
  return TRUE;
}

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
