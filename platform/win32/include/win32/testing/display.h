#pragma once
// Control of the simulated window placement, cursor and monitors, for tests only. Product
// code never includes this.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "win32/display.h"

namespace win32sim {

// One SetWindowPos call as the caller made it, failed ones included.
struct WindowPosCall {
  HWND insert_after = nullptr;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  UINT flags = 0;
  bool succeeded = true;
};
// The SetWindowPos calls on `hwnd` since the last reset, oldest first.
std::vector<WindowPosCall> window_pos_calls(HWND hwnd);

// Where the successful calls left `hwnd`; nullopt when none succeeded on it.
struct WindowPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool topmost = false;
  bool shown = false;  // SWP_SHOWWINDOW seen
};
std::optional<WindowPlacement> window_placement(HWND hwnd);

// The next `times` SetWindowPos calls (on any window) fail with `error`, changing nothing;
// with `text`, FormatMessageW gives that text for `error`.
void fail_set_window_pos(DWORD error, int times = 1,
                         std::optional<std::u16string> text = std::nullopt);

// GetCursorPos gives (x, y), any values, negative ones too.
void set_cursor_pos(LONG x, LONG y);
// GetCursorPos fails with `error` until set_cursor_pos or a reset.
void fail_cursor_pos(DWORD error);

// A display monitor: its rectangle in virtual-screen pixels, its scale factor, its device
// name (at most 31 units reach MONITORINFOEXW) and its work area.
struct Monitor {
  LONG x = 0;
  LONG y = 0;
  DWORD width = 0;
  DWORD height = 0;
  double scale = 1.0;
  std::u16string name;
  RECT work{};
};
// Replaces the monitors (empty: none) in EnumDisplayMonitors' order, with monitors[*primary]
// as the primary one (nullopt or out of range: none is primary). Windows' primary monitor has
// its top-left corner at (0, 0). Handles of the previous list stop being valid.
void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary = 0);

// As at start: no recorded calls or placements, no planned failure, the cursor at (0, 0) on
// one primary monitor "\\.\DISPLAY1" of 1920×1080 at (0, 0), 96 DPI (scale 1.0), its work
// area the whole monitor.
void reset_display();

}  // namespace win32sim
