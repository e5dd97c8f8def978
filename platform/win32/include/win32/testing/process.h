#pragma once
// Control of the simulated process starts, for tests only. Product code never includes this.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "win32/processthreads.h"

namespace win32sim {

// One CreateProcessW call as the simulation saw it.
struct ProcessStart {
  std::optional<std::u16string> application;  // lpApplicationName; none when null
  std::u16string command_line;
  // The program Windows would run: the application name, else the command line's first
  // token (up to white space, or between quotes when it starts with one).
  std::u16string program;
  bool inherit_handles = false;
  DWORD creation_flags = 0;
  bool has_environment = false;
  std::optional<std::u16string> current_directory;
  DWORD startup_flags = 0;  // STARTUPINFOW::dwFlags
  bool started = false;     // false: the call failed as planned
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
};

// Every call since the last reset, in order.
std::vector<ProcessStart> process_starts();
// The next CreateProcessW fails with `error` as its last error (recorded, nothing started).
void fail_next_process_start(DWORD error);
// No calls recorded, no planned failure. Handles already given out stay open until closed.
void reset_processes();

}  // namespace win32sim
