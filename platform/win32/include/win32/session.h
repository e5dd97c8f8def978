#pragma once
// Power and session notices for a window: WM_POWERBROADCAST goes to every top-level window,
// WM_WTSSESSION_CHANGE to the windows registered with WTSRegisterSessionNotification. Safe
// from any thread.

#include "win32/messages.h"
#include "win32/windows.h"

#ifdef _WIN32

#include <wtsapi32.h>

#else

inline constexpr UINT WM_POWERBROADCAST = 0x0218;
inline constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;

inline constexpr WPARAM PBT_APMSUSPEND = 0x0004;
inline constexpr WPARAM PBT_APMRESUMESUSPEND = 0x0007;
inline constexpr WPARAM PBT_APMPOWERSTATUSCHANGE = 0x000A;
inline constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 0x0012;

inline constexpr WPARAM WTS_CONSOLE_CONNECT = 0x1;
inline constexpr WPARAM WTS_CONSOLE_DISCONNECT = 0x2;
inline constexpr WPARAM WTS_REMOTE_CONNECT = 0x3;
inline constexpr WPARAM WTS_REMOTE_DISCONNECT = 0x4;
inline constexpr WPARAM WTS_SESSION_LOGON = 0x5;
inline constexpr WPARAM WTS_SESSION_LOGOFF = 0x6;
inline constexpr WPARAM WTS_SESSION_LOCK = 0x7;
inline constexpr WPARAM WTS_SESSION_UNLOCK = 0x8;

inline constexpr DWORD NOTIFY_FOR_THIS_SESSION = 0;
inline constexpr DWORD NOTIFY_FOR_ALL_SESSIONS = 1;

extern "C" {

// ERROR_INVALID_WINDOW_HANDLE for a window that does not exist.
BOOL WTSRegisterSessionNotification(HWND hWnd, DWORD dwFlags);
BOOL WTSUnRegisterSessionNotification(HWND hWnd);

}  // extern "C"

#endif
