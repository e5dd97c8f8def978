#pragma once
// The system's description of an error code (FormatMessageW); NTDLL's message table is named
// by its module handle (GetModuleHandleW, win32/libloader.h). On Windows these are the
// system's; elsewhere the simulation answers from a table a test can change
// (win32/testing/core_audio.h).

#include "win32/libloader.h"
#include "win32/windows.h"

#ifdef _WIN32

// Part of <windows.h>.

#else

#include <cstdarg>

using LPCVOID = const void*;

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

extern "C" {

// Only FROM_SYSTEM, or FROM_HMODULE with NTDLL's handle, together with IGNORE_INSERTS;
// `dwLanguageId` 0. Writes the text with its "\r\n" and a null into `lpBuffer` (`nSize`
// units), or with ALLOCATE_BUFFER into LocalAlloc'd memory whose address goes to *lpBuffer.
// Returns the units written without the null; 0 and the last error (ERROR_MR_MID_NOT_FOUND
// for a code without text, ERROR_INSUFFICIENT_BUFFER) on failure.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPWSTR lpBuffer, DWORD nSize, va_list* Arguments);

}  // extern "C"

#endif
