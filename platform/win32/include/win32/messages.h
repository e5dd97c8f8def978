#pragma once
// Thread message queues: what a thread without windows needs to receive messages (hot keys)
// and to be woken or stopped by another thread. Safe from any thread.
//
// The simulation gives a thread its queue on its first GetMessageW or PeekMessageW, as
// Windows does on a thread's first window-manager call; posting to a thread without one
// fails. A queue, and the hot keys its thread registered, end with the thread.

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

inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_APP = 0x8000;  // the first message number free for applications

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

extern "C" {

DWORD GetCurrentThreadId();

// Waits for the next message of the calling thread (`hWnd` must be null: only thread
// messages exist here) whose number is within the filter (both 0: any). Returns 0 for WM_QUIT,
// -1 on an error, a positive value otherwise.
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// As GetMessageW without waiting: FALSE when no message is there.
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// Fails with ERROR_INVALID_THREAD_ID when the thread has no queue.
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);

}  // extern "C"

#endif
