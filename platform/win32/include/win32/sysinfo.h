#pragma once
// The system time as a FILETIME. On Windows this is the system's; the simulation reads the
// wall time of the clock a test installed (win32/testing/sysinfo.h), else the system clock.

#include "win32/windows.h"

#ifdef _WIN32

// Part of <windows.h>.

#else

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;

extern "C" {

// 100-nanosecond intervals since 1601-01-01 00:00 UTC.
void GetSystemTimePreciseAsFileTime(LPFILETIME lpSystemTimeAsFileTime);

}  // extern "C"

#endif
