#pragma once
// Process tokens and the integrity SID they carry: OpenProcessToken, GetTokenInformation and
// the SID's sub-authorities. On Windows the system's; elsewhere the simulation answers with the
// token a test gave each simulated process (win32/testing/process_token.h), a medium-integrity
// one by default. Token handles are kernel handles for CloseHandle (win32/synch.h).

#include "win32/processthreads.h"
#include "win32/windows.h"

#ifdef _WIN32

// Part of <windows.h>.

#else

using PHANDLE = HANDLE*;
using PSID = PVOID;
using PDWORD = DWORD*;
using UCHAR = unsigned char;
using PUCHAR = UCHAR*;

inline constexpr DWORD TOKEN_QUERY = 0x0008;

// Only the class Noru reads.
enum TOKEN_INFORMATION_CLASS { TokenIntegrityLevel = 25 };

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};

// What GetTokenInformation writes for TokenIntegrityLevel: the label, its SID right after it in
// the same buffer.
struct TOKEN_MANDATORY_LABEL {
  SID_AND_ATTRIBUTES Label;
};

extern "C" {

// `ProcessHandle` is GetCurrentProcess() or a handle of OpenProcess with query rights
// (ERROR_ACCESS_DENIED without them).
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
// Writes the token's integrity label into TokenInformation; ERROR_INSUFFICIENT_BUFFER with the
// size needed in *ReturnLength when it does not fit.
BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                         LPVOID TokenInformation, DWORD TokenInformationLength,
                         PDWORD ReturnLength);
// Pointers into a SID, unchecked as on Windows: its count of sub-authorities, and the
// sub-authority at an index.
PUCHAR GetSidSubAuthorityCount(PSID pSid);
PDWORD GetSidSubAuthority(PSID pSid, DWORD nSubAuthority);

}  // extern "C"

#endif
