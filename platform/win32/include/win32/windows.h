#pragma once
// The basic Windows types and the calls every part of the Windows API shares (the thread's
// last error, LocalFree). On Windows this is the system header; elsewhere it declares our own
// versions, backed by the in-process simulation (win32sim). Only what Noru calls is declared.

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#else

#include <cstdint>

// NOTE: the widths are those of Windows: DWORD, ULONG and HRESULT are 32 bits, WCHAR is one
// UTF-16 code unit. WCHAR is char16_t here and wchar_t on Windows, so code that treats a WCHAR
// buffer as text goes through reinterpret_cast<const char16_t*> on both.
using BOOL = int;
using BYTE = unsigned char;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using PULONG = ULONG*;
using HRESULT = std::int32_t;
using WCHAR = char16_t;
using PWSTR = WCHAR*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using PZZWSTR = WCHAR*;  // a sequence of strings, each ended by a null, the whole by another
using PVOID = void*;
using HLOCAL = void*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// Values of GetLastError, as Windows numbers them.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;

inline constexpr HRESULT S_OK = 0;

extern "C" {

// The last error of the calling thread, set by the simulated calls that fail.
DWORD GetLastError();

// Frees memory that a call handed to the caller (DATA_BLOB::pbData of the data protection
// calls). Returns nullptr on success, as Windows does.
HLOCAL LocalFree(HLOCAL hMem);

}  // extern "C"

#endif
