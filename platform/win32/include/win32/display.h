#pragma once
// Window placement, the mouse cursor and the display monitors: SetWindowPos, GetCursorPos,
// EnumDisplayMonitors, MonitorFromPoint, GetMonitorInfoW and GetDpiForMonitor. Safe from any
// thread.
//
// The simulation (control in win32/testing/display.h) records every SetWindowPos per window
// handle and keeps each handle's rectangle, top-most band and shown state; any non-null handle
// is a window to it. The cursor and the monitor list are what the test set: by default the
// cursor is at (0, 0) on one primary 1920×1080 monitor at 96 DPI.

#include "win32/messages.h"
#include "win32/windows.h"

#ifdef _WIN32

#include <shellscalingapi.h>
#include <winuser.h>

#else

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
using LPPOINT = POINT*;

struct HDC__;
using HDC = HDC__*;
struct HMONITOR__;
using HMONITOR = HMONITOR__*;

inline constexpr DWORD ERROR_INVALID_MONITOR_HANDLE = 1461;

#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1)))

inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;

inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 0x00000001;
inline constexpr DWORD MONITORINFOF_PRIMARY = 0x00000001;
inline constexpr int CCHDEVICENAME = 32;

struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
using LPMONITORINFO = MONITORINFO*;

struct MONITORINFOEXW : MONITORINFO {
  WCHAR szDevice[CCHDEVICENAME];
};

using MONITORENUMPROC = BOOL(CALLBACK*)(HMONITOR, HDC, LPRECT, LPARAM);

enum MONITOR_DPI_TYPE { MDT_EFFECTIVE_DPI = 0 };

extern "C" {

// Moves, sizes and orders hWnd; SWP_NOMOVE keeps the position, SWP_NOSIZE the size,
// SWP_NOZORDER ignores hWndInsertAfter (HWND_TOPMOST puts the window in the top-most band,
// any other keeps its band), SWP_SHOWWINDOW shows it. FALSE and the last error on failure
// (ERROR_INVALID_WINDOW_HANDLE for a null handle).
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
// The cursor in screen coordinates; FALSE and the last error on failure.
BOOL GetCursorPos(LPPOINT lpPoint);

// Calls lpfnEnum for each monitor in the list's order with its rectangle, until it returns
// FALSE (then the result is FALSE too). Only a null hdc and lprcClip.
BOOL EnumDisplayMonitors(HDC hdc, LPCRECT lprcClip, MONITORENUMPROC lpfnEnum, LPARAM dwData);
// The first monitor holding pt (left and top edges inside, right and bottom outside); else the
// primary monitor with MONITOR_DEFAULTTOPRIMARY, null with any other flag or when none is
// primary.
HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags);
// lpmi->cbSize is sizeof(MONITORINFO), or sizeof(MONITORINFOEXW) for the device name too.
// FALSE and the last error (ERROR_INVALID_MONITOR_HANDLE) for a handle from an older list.
BOOL GetMonitorInfoW(HMONITOR hMonitor, LPMONITORINFO lpmi);
// Only MDT_EFFECTIVE_DPI: 96 × the monitor's scale factor, rounded, for both axes.
HRESULT GetDpiForMonitor(HMONITOR hmonitor, MONITOR_DPI_TYPE dpiType, UINT* dpiX, UINT* dpiY);

}  // extern "C"

#endif
