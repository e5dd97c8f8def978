#pragma once
// System-wide hot keys: RegisterHotKey with a null window posts WM_HOTKEY to the registering
// thread's queue (win32/messages.h), wParam the hot key's id and lParam the modifiers in the
// low word and the virtual key in the high word. A chord has one owner in the whole session.
// No message reports a release: a holder that needs one polls GetAsyncKeyState of the key.
// Safe from any thread; each call acts for the calling thread.

#include "win32/messages.h"
#include "win32/windows.h"

#ifdef _WIN32

#include <winuser.h>

#else

inline constexpr UINT WM_HOTKEY = 0x0312;

inline constexpr UINT MOD_ALT = 0x0001;
inline constexpr UINT MOD_CONTROL = 0x0002;
inline constexpr UINT MOD_SHIFT = 0x0004;
inline constexpr UINT MOD_WIN = 0x0008;
inline constexpr UINT MOD_NOREPEAT = 0x4000;  // no WM_HOTKEY for the key's auto-repeat

inline constexpr DWORD ERROR_HOTKEY_ALREADY_REGISTERED = 1409;
inline constexpr DWORD ERROR_HOTKEY_NOT_REGISTERED = 1419;

// Virtual keys. Letters and digits are their upper-case ASCII codes ('A', '0').
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_PRIOR = 0x21;  // Page Up
inline constexpr UINT VK_NEXT = 0x22;   // Page Down
inline constexpr UINT VK_END = 0x23;
inline constexpr UINT VK_HOME = 0x24;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_INSERT = 0x2D;
inline constexpr UINT VK_DELETE = 0x2E;
inline constexpr UINT VK_F1 = 0x70;  // VK_F1 + n - 1 is Fn, up to F24
inline constexpr UINT VK_F24 = 0x87;
inline constexpr UINT VK_OEM_1 = 0xBA;  // ;:
inline constexpr UINT VK_OEM_PLUS = 0xBB;
inline constexpr UINT VK_OEM_COMMA = 0xBC;
inline constexpr UINT VK_OEM_MINUS = 0xBD;
inline constexpr UINT VK_OEM_PERIOD = 0xBE;
inline constexpr UINT VK_OEM_2 = 0xBF;  // /?
inline constexpr UINT VK_OEM_3 = 0xC0;  // `~
inline constexpr UINT VK_OEM_4 = 0xDB;  // [{
inline constexpr UINT VK_OEM_5 = 0xDC;  // \|
inline constexpr UINT VK_OEM_6 = 0xDD;  // ]}
inline constexpr UINT VK_OEM_7 = 0xDE;  // '"

extern "C" {

// Only a null `hWnd` is supported: WM_HOTKEY goes to the calling thread. Fails with
// ERROR_HOTKEY_ALREADY_REGISTERED when anyone holds the chord (MOD_NOREPEAT aside), and with
// ERROR_INVALID_PARAMETER for modifiers outside MOD_*.
BOOL RegisterHotKey(HWND hWnd, int id, UINT fsModifiers, UINT vk);
// Removes the calling thread's hot key `id`; ERROR_HOTKEY_NOT_REGISTERED when it has none.
BOOL UnregisterHotKey(HWND hWnd, int id);

}  // extern "C"

#endif
