#pragma once
// Which machine a process runs as and which the system runs on (IsWow64Process2). On Windows
// the system's, declared from Windows 10 on; older systems lack it, so callers look it up
// with GetProcAddress (win32/libloader.h) instead of importing it. Elsewhere the simulation
// answers what a test set (win32/testing/wow64.h): a native x64 machine by default.

#include "win32/windows.h"

#ifdef _WIN32

// Part of <windows.h>.

#else

using USHORT = std::uint16_t;

// Machine types of the PE image header, as the call reports them.
inline constexpr USHORT IMAGE_FILE_MACHINE_UNKNOWN = 0;
inline constexpr USHORT IMAGE_FILE_MACHINE_AMD64 = 0x8664;
inline constexpr USHORT IMAGE_FILE_MACHINE_ARM64 = 0xAA64;

extern "C" {

// `hProcess` must be GetCurrentProcess()'s (ERROR_INVALID_HANDLE otherwise). Writes the
// emulated machine of a WOW64 process, else IMAGE_FILE_MACHINE_UNKNOWN, to *pProcessMachine
// and the machine of the system to *pNativeMachine when given; FALSE and the last error on
// failure, writing nothing.
BOOL IsWow64Process2(HANDLE hProcess, USHORT* pProcessMachine, USHORT* pNativeMachine);

}  // extern "C"

#endif
