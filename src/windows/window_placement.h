#pragma once
// The overlay window's placement calls. Main thread.

#include <cstdint>
#include <optional>

#include "win32/display.h"

namespace noru {

// SetWindowPos of `window` to the rectangle, in physical pixels, keeping its place in the
// z-order and not activating it; the system's error code (GetLastError) when it fails.
std::optional<DWORD> set_window_bounds(HWND window, std::int32_t x, std::int32_t y,
                                       std::int32_t width, std::int32_t height);

// Into the top-most band, shown, neither moved nor sized nor activated. Failures go unreported.
void raise_window_to_topmost(HWND window);

}  // namespace noru
