#pragma once
// The registry calls Noru makes: open or create a key, read values of any type, write and
// delete string values.
// Key and value names compare without regard to ASCII case, as Windows compares them. The
// calls return their error (ERROR_FILE_NOT_FOUND for a missing key or value) and leave
// GetLastError alone. Safe from any thread.
//
// The simulation keeps an in-memory tree, empty at start, and checks each handle's access:
// writing through a key opened for reading fails with ERROR_ACCESS_DENIED.

#include "win32/windows.h"

#ifdef _WIN32

#include <winreg.h>

#else

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using LSTATUS = LONG;
using REGSAM = DWORD;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::intptr_t>(LONG(0x80000001u))))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::intptr_t>(LONG(0x80000002u))))

inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 0x1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 0x2;

inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD RRF_RT_REG_SZ = 0x00000002;

extern "C" {

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult);
// Opens the key, creating it and any missing parent first. Only REG_OPTION_NON_VOLATILE.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                        DWORD dwOptions, REGSAM samDesired,
                        const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
// Only REG_SZ: cbData counts bytes, the terminating null included. Needs KEY_SET_VALUE.
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData);
// Reads `lpValue` of `lpSubKey` (null: hkey itself); only RRF_RT_REG_SZ, other types failing
// with ERROR_UNSUPPORTED_TYPE. *pcbData gives the room in bytes and comes back as the size,
// the null included. A null pvData gives just the size; a buffer too small ERROR_MORE_DATA.
LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                     PVOID pvData, LPDWORD pcbData);
// Reads `lpValueName` of hKey, whatever its type: the bytes as stored (a string's terminating
// nulls only if they were stored). Needs KEY_QUERY_VALUE; lpReserved must be null. *lpcbData
// gives the room in bytes and comes back as the value's size; a null lpData gives just the
// size and type, a buffer too small ERROR_MORE_DATA.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData);
// Needs KEY_SET_VALUE.
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
LSTATUS RegCloseKey(HKEY hKey);

}  // extern "C"

#endif
