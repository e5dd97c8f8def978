/*
 * Asks Windows for the cursor's position and returns it, or an Unavailable error carrying the
 * system's code.
 */
#include "windows/cursor.h"

#include "win32/display.h"

namespace noru {

Result<ScreenPoint> cursor_position() {
  POINT point{};
  if (GetCursorPos(&point) == FALSE)
    return fail(ErrorKind::Unavailable, "GetCursorPos failed (os error {})", GetLastError());
  return ScreenPoint{point.x, point.y};
}

}  // namespace noru
