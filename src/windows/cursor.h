#pragma once
// Where the mouse cursor is. Safe from any thread.

#include <cstdint>

#include "core/error/error.h"

namespace noru {

// A point in screen coordinates (physical pixels of the virtual screen, as the monitors are).
struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// GetCursorPos; the system's error when it cannot tell.
Result<ScreenPoint> cursor_position();

}  // namespace noru
