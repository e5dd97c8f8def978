#pragma once
// Control of the simulated hot keys, for tests only. Product code never includes this.

#include "win32/hotkey.h"

namespace win32sim {

// The user presses the chord (MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN and a virtual key):
// its keys go down in the state GetAsyncKeyState reads (the left key of each modifier), and
// when a thread of this process holds it, WM_HOTKEY is posted to that thread, unless `repeat`
// (the key's auto-repeat) and the hot key was registered with MOD_NOREPEAT. Returns whether a
// message was posted.
bool press_hotkey(UINT modifiers, UINT vk, bool repeat = false);
// The user lets go of the chord: its keys go up. As on Windows, no message tells the holder.
void release_hotkey(UINT modifiers, UINT vk);

// Another application takes the chord: registering it here then fails, and pressing it posts
// nothing here. False when it is taken already.
bool register_hotkey_elsewhere(UINT modifiers, UINT vk);
// Whether anyone (here or elsewhere) holds the chord.
bool is_hotkey_registered(UINT modifiers, UINT vk);

// Forgets the other applications' hot keys. Those of this process's threads stay.
void reset_hotkeys();

}  // namespace win32sim
