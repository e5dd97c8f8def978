#pragma once
// The clipboard, the movable global memory its data lives in and the bitmaps it holds. Safe
// from any thread; the clipboard is open for one owner (a thread, with its window) at a time.
//
// The rules the simulation keeps, as Windows does: a second OpenClipboard fails while
// another owner has it open; SetClipboardData works only for the owner that opened the
// clipboard and emptied it since; once set, a handle is the system's (the caller must not
// free it, and GlobalFree refuses it here); a handle from GetClipboardData stays the
// system's too. As most callers rely on, a null window at OpenClipboard owns the clipboard for
// the calling thread. EmptyClipboard makes the window given to OpenClipboard the owner (none
// for a null window) and sends WM_DESTROYCLIPBOARD to the owner before, on its thread.
//
// Rendering on request: the owner sets a format with a null handle; a reader's
// GetClipboardData then sends the owner WM_RENDERFORMAT (on the owner's thread, while the
// reader waits), and the owner answers with SetClipboardData without opening the clipboard.
// An owner window that is destroyed while formats wait for rendering gets
// WM_RENDERALLFORMATS first; what it leaves unrendered goes. The sequence number changes with
// EmptyClipboard and every SetClipboardData, except one that fills a format waiting for
// rendering.

#include "win32/windows.h"

#ifdef _WIN32

#include <winbase.h>
#include <wingdi.h>
#include <winuser.h>

#else

using HGLOBAL = HANDLE;
using HGDIOBJ = HANDLE;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_BITMAP = 2;  // the data is an HBITMAP, not global memory
inline constexpr UINT CF_METAFILEPICT = 3;
inline constexpr UINT CF_DIB = 8;
inline constexpr UINT CF_PALETTE = 9;
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr UINT CF_ENHMETAFILE = 14;
inline constexpr UINT CF_OWNERDISPLAY = 0x0080;
inline constexpr UINT CF_DSPTEXT = 0x0081;
inline constexpr UINT CF_DSPBITMAP = 0x0082;
inline constexpr UINT CF_DSPMETAFILEPICT = 0x0083;
inline constexpr UINT CF_DSPENHMETAFILE = 0x008E;
inline constexpr UINT CF_PRIVATEFIRST = 0x0200;
inline constexpr UINT CF_PRIVATELAST = 0x02FF;
inline constexpr UINT CF_GDIOBJFIRST = 0x0300;
inline constexpr UINT CF_GDIOBJLAST = 0x03FF;

// Sent to the clipboard's owner window: render the format in wParam; render every format
// still waiting; the clipboard was emptied.
inline constexpr UINT WM_RENDERFORMAT = 0x0305;
inline constexpr UINT WM_RENDERALLFORMATS = 0x0306;
inline constexpr UINT WM_DESTROYCLIPBOARD = 0x0307;

inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT LR_CREATEDIBSECTION = 0x00002000;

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
// Drops every format and makes the opener's window the clipboard's owner.
BOOL EmptyClipboard();
// Returns hMem, now the system's; nullptr on failure (hMem stays the caller's). CF_BITMAP
// takes an HBITMAP, every other format global memory. A null hMem offers the format for
// rendering on request (owner window only): nullptr comes back, the last error untouched.
HANDLE SetClipboardData(UINT uFormat, HANDLE hMem);
// The system's handle of the format, or nullptr when it is not there; open clipboard only.
// A format waiting for rendering is rendered by its owner first.
HANDLE GetClipboardData(UINT uFormat);
BOOL IsClipboardFormatAvailable(UINT format);
// The format after `format` (0: the first) in the order they were set; 0 at the end, with
// ERROR_SUCCESS. Open clipboard only.
UINT EnumClipboardFormats(UINT format);
// The id of the named format (0xC000 and up), the same for every registration of the name in
// any case; 0 on failure.
UINT RegisterClipboardFormatW(LPCWSTR lpszFormat);
// The window that emptied the clipboard last, or nullptr.
HWND GetClipboardOwner();
// Changes with every change of the clipboard's content.
DWORD GetClipboardSequenceNumber();

// Only IMAGE_BITMAP of a bitmap, its own size (0 by 0): a new bitmap, the caller's to
// DeleteObject. NULL and the last error on failure.
HANDLE CopyImage(HANDLE h, UINT type, int cx, int cy, UINT flags);
// Frees a bitmap of the caller's; FALSE for any other handle (one the clipboard holds).
BOOL DeleteObject(HGDIOBJ ho);

}  // extern "C"

#endif
