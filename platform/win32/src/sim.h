#pragma once
// What the simulated calls share: the thread's last error, memory handed to callers, and the
// environment (the process's, or a test's).

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "core/sync/guarded.h"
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

}  // namespace win32sim::detail
