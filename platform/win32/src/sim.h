#pragma once
// What the simulated calls share: the thread's last error, memory handed to callers, and the
// environment (the process's, or a test's).

#include <cstddef>
#include <optional>
#include <string>

#include "win32/windows.h"

namespace win32sim::detail {

void set_last_error(DWORD error);

// Memory for LocalFree; nullptr when out of memory.
BYTE* local_alloc(std::size_t size);

// A variable of the environment the simulation sees; unset gives nullopt.
std::optional<std::string> get_env(const std::string& name);

}  // namespace win32sim::detail
