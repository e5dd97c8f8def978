#pragma once
// The simulation's side of a window that another stand-in draws: the shell's web-view window is
// what its handle names, and it follows each SetWindowPos that moves or sizes it, as the real
// window would. No Windows API: only the shell calls it. Safe from any thread.

#include <functional>

#include "win32/display.h"

namespace win32sim {

// What one successful SetWindowPos changed, in screen pixels.
struct WindowMove {
  bool is_moved = false;  // no SWP_NOMOVE: x and y hold
  int x = 0;
  int y = 0;
  bool is_sized = false;  // no SWP_NOSIZE: width and height hold
  int width = 0;
  int height = 0;
};
using WindowMover = std::function<void(const WindowMove&)>;

// From now on `mover` follows the SetWindowPos calls on `hwnd` that succeed and move or size it:
// on the caller's thread, once the call took effect, outside the simulation's lock. A later link
// replaces it.
void link_window(HWND hwnd, WindowMover mover);
void unlink_window(HWND hwnd);

}  // namespace win32sim
