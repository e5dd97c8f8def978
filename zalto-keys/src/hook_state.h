#pragma once
// What the hook thread keeps for its procedures, and the procedures themselves.

#include <memory>
#include <vector>

#include "core/sync/channel.h"
#include "win32/hooks.h"
#include "zalto_keys/listener.h"

namespace zalto_keys::detail {

// The value in dwExtraInfo of every input the hook injects.
inline constexpr ULONG_PTR kInjectedMarker = 0x5A4B4559;
inline constexpr DWORD kMenuMaskVk = 0xE8;

struct HookState {
  noru::Sender<KeyEvent> events;
  std::shared_ptr<BlockingSet> blocking_set;
  Modifiers tracked;
  Modifiers swallowed;
  bool altgr = false;      // the fake left Ctrl of AltGr is down
  bool menu_mask = false;  // a menu-mask pair went out since no Windows or Alt key was tracked
  // Events not yet on the channel. A send wakes the owner, which would then compete with the
  // input the hook holds up, so the hook thread sends them once its hook calls have returned.
  std::vector<KeyEvent> pending;
};

// The calling thread's state, borrowed; nullptr when absent or already borrowed.
class BorrowedState {
 public:
  BorrowedState();
  ~BorrowedState();
  BorrowedState(const BorrowedState&) = delete;
  BorrowedState& operator=(const BorrowedState&) = delete;
  HookState* get() const { return state_; }
  void release();

 private:
  HookState* state_ = nullptr;
};

void install_state(HookState state);
void remove_state();
// Sends the calling thread's pending events on its channel, in order. Not from a hook
// procedure.
void hand_over_events();

bool is_blocked(const std::shared_ptr<BlockingSet>& set, Modifiers modifiers,
                std::optional<Key> key);
void sync_modifiers(HookState& state);

LRESULT CALLBACK keyboard_hook_proc(int code, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK mouse_hook_proc(int code, WPARAM wParam, LPARAM lParam);

// The key of a keyboard input, by its physical position for punctuation.
std::optional<Key> map_key(DWORD vk, DWORD scan, DWORD flags);

}  // namespace zalto_keys::detail
