#pragma once
// Thread message queues and windows: what a thread needs to receive messages (hot keys, power
// and session notices, timers), to be woken or stopped by another thread, and to run a window
// procedure; the foreground window and the process behind a window. Safe from any thread.
//
// The simulation gives a thread its queue on its first GetMessageW, PeekMessageW or
// window-manager call, as Windows does; posting to a thread without one fails. A queue, and
// the hot keys, windows and hooks of its thread, end with the thread. Messages sent to a
// window (win32/testing/input.h) and low-level hook calls run on the window's or hook's thread
// while it takes its messages (GetMessageW, PeekMessageW), never between. Timers run on the
// simulation's clock (win32/testing/messages.h): a due timer gives one WM_TIMER when the
// thread has no other message for the filter, and is due again a period after that.

#include "win32/windows.h"

#ifdef _WIN32

#include <winuser.h>

#else

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using TIMERPROC = void(CALLBACK*)(HWND, UINT, UINT_PTR, DWORD);
struct HMENU__;
using HMENU = HMENU__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};

inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;  // wParam: the timer's id
inline constexpr UINT WM_APP = 0x8000;    // the first message number free for applications

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

inline constexpr DWORD QS_ALLINPUT = 0x04FF;

// The parent of a message-only window: it receives messages, is never shown and is not
// enumerated.
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<std::intptr_t>(-3)))
inline constexpr int GWLP_USERDATA = -21;

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

extern "C" {

DWORD GetCurrentThreadId();

// Waits for the next message of the calling thread whose number is within the filter (both 0:
// any): of any of its windows or the thread itself when `hWnd` is null, else of that window
// (one of the thread's). Returns 0 for WM_QUIT, -1 on an error, a positive value otherwise.
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// As GetMessageW without waiting: FALSE when no message is there.
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// Fails with ERROR_INVALID_THREAD_ID when the thread has no queue.
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);

// Waits until one of the simulated events (win32/synch.h) is signalled (WAIT_OBJECT_0 + index),
// or a message or a call for the thread is pending (WAIT_OBJECT_0 + nCount), or the time-out
// passes (WAIT_TIMEOUT). `dwWakeMask` other than QS_ALLINPUT is taken as QS_ALLINPUT.
DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll,
                                DWORD dwMilliseconds, DWORD dwWakeMask);

// Classes are process-wide by name; a second registration fails with
// ERROR_CLASS_ALREADY_EXISTS. Returns the class atom, 0 on failure.
ATOM RegisterClassW(const WNDCLASSW* lpWndClass);
// Only top-level and message-only windows: `hWndParent` null or HWND_MESSAGE, `hMenu` null.
// The window belongs to the calling thread and is never shown. NULL and the last error on
// failure.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, LPVOID lpParam);
// Only the owning thread may destroy a window (ERROR_ACCESS_DENIED otherwise); its procedure
// gets WM_DESTROY first. Its timers go with it.
BOOL DestroyWindow(HWND hWnd);
// Only GWLP_USERDATA, from any thread: the previous value (0 at first; the last error is
// left alone then, as on Windows), 0 and ERROR_INVALID_WINDOW_HANDLE for no window.
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);

// A timer of one of the calling thread's windows (a null `lpTimerFunc`): WM_TIMER with
// `nIDEvent` every `uElapse` milliseconds (10 at least). Setting it again restarts it.
// Returns the id, 0 on failure.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
// FALSE when the window has no such timer.
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);
// Posts WM_QUIT (wParam `nExitCode`) to the calling thread: its GetMessageW loop ends.
void PostQuitMessage(int nExitCode);

// The window the user works in (win32/testing/target.h), or NULL.
HWND GetForegroundWindow();
// The id of the thread that made the window, and the id of its process into
// *lpdwProcessId when given; 0 for no window (or a window whose process cannot be told).
DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId);
// The default handling: 0 for every message here.
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// No character messages are made: FALSE.
BOOL TranslateMessage(const MSG* lpMsg);
// Calls the procedure of the message's window; 0 for thread messages.
LRESULT DispatchMessageW(const MSG* lpMsg);

}  // extern "C"

#endif
