#pragma once
// Control of what the simulated system says about its machine, for tests only. Product code
// never includes this.

#include "win32/libloader.h"
#include "win32/wow64.h"

namespace win32sim {

// What IsWow64Process2 writes from now on (and it is exported again, succeeding).
void set_wow64_machines(USHORT process_machine, USHORT native_machine);
// Every later IsWow64Process2 fails with `error` as its last error.
void fail_is_wow64_process2(DWORD error);
// KERNEL32 no longer exports IsWow64Process2, as on a system older than the call.
void remove_is_wow64_process2();
// A native x64 machine again: process IMAGE_FILE_MACHINE_UNKNOWN, native AMD64, exported.
void reset_wow64();

}  // namespace win32sim
