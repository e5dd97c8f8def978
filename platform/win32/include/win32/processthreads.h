#pragma once
// Starting a process (CreateProcessW), the handle of the current one (GetCurrentProcess) and
// opening another by its id (OpenProcess). On Windows the system's; elsewhere the simulation
// starts nothing: it records each call (win32/testing/process.h) and hands back a process that
// has already ended, or fails the one call a test chose; OpenProcess opens the processes a test
// made up (win32/testing/process_token.h).

#include "win32/windows.h"

#ifdef _WIN32

// Part of <windows.h>.

#else

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPVOID = void*;
using LPBYTE = BYTE*;

inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

extern "C" {

// lpCommandLine must be writable, as on Windows. On success the process and thread handles
// are kernel handles for CloseHandle (win32/synch.h); the process handle is signalled.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                    LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);

// The pseudo handle that stands for the calling process wherever a process handle is taken;
// it needs no CloseHandle.
HANDLE GetCurrentProcess();

// A handle on the process `dwProcessId` with the rights asked for, for CloseHandle; NULL and
// the last error when there is no such process (ERROR_INVALID_PARAMETER) or it refuses.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);

}  // extern "C"

#endif
