#include "actions/key_synthesis.h"

namespace noru {

Result<ScreenPoint> KeySynthesizer::mouse_location() const { return cursor_position(); }

}  // namespace noru
