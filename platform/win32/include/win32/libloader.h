#pragma once
// Modules already loaded into the process and the functions they export (GetModuleHandleW,
// GetProcAddress). On Windows the system's; elsewhere the simulation knows the program's own
// module and two others, NTDLL (its message table, win32/format_message.h) and KERNEL32, whose
// only export here is IsWow64Process2 unless a test hides it (win32/testing/wow64.h).

#include "win32/windows.h"

#ifdef _WIN32

// Part of <windows.h>.

#else

#include <cstdint>

using LPCSTR = const char*;
// The type of every export as GetProcAddress hands it out; callers cast it to the function's
// own type.
using FARPROC = std::intptr_t (*)();

extern "C" {

// Only u"ntdll.dll" and u"kernel32.dll" (any case) are loaded, and the program's own module
// (a null name); other names give NULL and ERROR_MOD_NOT_FOUND.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);

// The export named `lpProcName` of a loaded module; NULL and ERROR_PROC_NOT_FOUND for a name
// the module does not export (an ordinal included), ERROR_INVALID_HANDLE for another handle.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

}  // extern "C"

inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

#endif
