#pragma once
// What the simulated calls share: the thread's last error, memory handed to callers, and the
// environment (the process's, or a test's).

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "core/clock/clock.h"
#include "core/sync/guarded.h"
#include "win32/hooks.h"
#include "win32/windows.h"

namespace win32sim::detail {

// Runs `f` on a simulated component's state `S`, one per process like the system it stands
// for. A caller that failed while holding it leaves a state that is still whole.
template <class S>
noru::Guarded<S>& sim_state() {
  static noru::Guarded<S> state;  // NOTE: the simulated system's own state
  return state;
}

template <class S, class F>
decltype(auto) with_sim_state(F&& f) {
  return sim_state<S>().with(std::forward<F>(f), noru::OnPoison::recover());
}

void set_last_error(DWORD error);

// The simulated NTDLL's module handle (GetModuleHandleW), which names its message table.
HMODULE ntdll_module();

// Memory for LocalFree; nullptr when out of memory.
BYTE* local_alloc(std::size_t size);

// A variable of the environment the simulation sees; unset gives nullopt.
std::optional<std::string> get_env(const std::string& name);

// The clock of the timers (use_clock), the system's at first.
noru::Clock& sim_clock();

// The id GetWindowThreadProcessId gives for the process's own windows.
inline constexpr DWORD kCurrentProcessId = 1000;

// Windows: runs a message through a window's procedure on its thread and waits (nullopt when
// the window is gone or its thread does not answer); the thread of a window.
std::optional<LRESULT> send_message(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
std::optional<DWORD> window_thread(HWND hwnd);

// The clipboard: whether `hwnd` owns it with formats waiting for rendering; the window is gone.
bool owns_delayed_formats(HWND hwnd);
void forget_clipboard_owner(HWND hwnd);

// The integrity level of the current process's token (the last sub-authority, 0 without any).
DWORD current_integrity_level();

// The focused target: whether it refuses input (elevated); keyboard input SendInput accepted.
bool target_refuses_input();
void deliver_to_target(const INPUT* inputs, UINT count);

}  // namespace win32sim::detail
