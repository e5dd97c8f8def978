#pragma once
// Per-user data protection: CryptProtectData / CryptUnprotectData. A blob protected for one
// user unprotects only for that user. Safe from any thread.
//
// The simulation encrypts with AES-256-GCM under a 32-byte key of the user's own, kept in
// "<config home>/noru/data-protection.key" (mode 0600; the config home is $XDG_CONFIG_HOME,
// else ~/.config) and created on first use. It supports the calls as Noru makes them: no
// description, entropy or prompt, and at most CRYPTPROTECT_UI_FORBIDDEN as flags; anything
// else fails with ERROR_NOT_SUPPORTED.

#include "win32/windows.h"

#ifdef _WIN32

#include <dpapi.h>

#else

struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
struct CRYPTPROTECT_PROMPTSTRUCT;

inline constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;

// The user's key cannot be had: its file is missing and cannot be made, or is not a key.
inline constexpr DWORD NTE_BAD_KEY_STATE = 0x8009000B;

extern "C" {

// On success pDataOut->pbData is the caller's, to be freed with LocalFree.
BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy,
                      PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                      DATA_BLOB* pDataOut);

// Fails with ERROR_INVALID_DATA for a blob that is malformed or was protected by another user.
BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy,
                        PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                        DATA_BLOB* pDataOut);

}  // extern "C"

#endif
