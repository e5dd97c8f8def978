#include "actions/key_synthesis.h"

#include "win32/display.h"

namespace noru {

Result<ScreenPoint> KeySynthesizer::mouse_location() const {
  POINT point{};
  if (GetCursorPos(&point) == FALSE)
    return fail(ErrorKind::Unavailable, "GetCursorPos failed (os error {})", GetLastError());
  return ScreenPoint{point.x, point.y};
}

}  // namespace noru
