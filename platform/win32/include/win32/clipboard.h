#pragma once
// The clipboard and the movable global memory its data lives in. Safe from any thread; the
// clipboard is open for one owner (a thread, with its window) at a time.
//
// The rules the simulation keeps, as Windows does: a second OpenClipboard fails while
// another owner has it open; SetClipboardData works only for the owner that opened the
// clipboard and emptied it since; once set, a handle is the system's (the caller must not
// free it, and GlobalFree refuses it here); a handle from GetClipboardData stays the
// system's too. As most callers rely on, a null window at OpenClipboard owns the clipboard for
// the calling thread. Rendering on request (a null handle at SetClipboardData) is not there.

#include "win32/windows.h"

#ifdef _WIN32

#include <winbase.h>
#include <winuser.h>

#else

using HGLOBAL = HANDLE;

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_UNICODETEXT = 13;

inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;

inline constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

extern "C" {

// Only movable memory (GMEM_MOVEABLE, with GMEM_ZEROINIT or not) is supported.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// The block's memory, valid until the matching GlobalUnlock; locks nest.
PVOID GlobalLock(HGLOBAL hMem);
// Nonzero while the block stays locked; FALSE with ERROR_SUCCESS once unlocked.
BOOL GlobalUnlock(HGLOBAL hMem);
// nullptr on success; the handle itself when it cannot be freed.
HGLOBAL GlobalFree(HGLOBAL hMem);
SIZE_T GlobalSize(HGLOBAL hMem);

// ERROR_ACCESS_DENIED while another owner has it open.
BOOL OpenClipboard(HWND hWndNewOwner);
BOOL CloseClipboard();
// Drops every format and makes the caller the clipboard's owner.
BOOL EmptyClipboard();
// Returns hMem, now the system's; nullptr on failure (hMem stays the caller's).
HANDLE SetClipboardData(UINT uFormat, HANDLE hMem);
// The system's handle of the format, or nullptr when it is not there; open clipboard only.
HANDLE GetClipboardData(UINT uFormat);
BOOL IsClipboardFormatAvailable(UINT format);
// Changes with every change of the clipboard's content.
DWORD GetClipboardSequenceNumber();

}  // extern "C"

#endif
