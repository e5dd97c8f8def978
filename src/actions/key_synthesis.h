#pragma once
// The simulated keyboard and mouse input the program makes. The web UI's request to prepare
// simulated text input puts one KeySynthesisState into the managed state; until then there is
// none, and everything that needs it goes without.

#include "core/error/error.h"
#include "core/sync/guarded.h"
#include "windows/cursor.h"

namespace noru {

// The input simulator. Used only under KeySynthesisState's lock.
class KeySynthesizer {
 public:
  // Where the mouse cursor is (cursor_position); the system's error when it cannot tell.
  Result<ScreenPoint> mouse_location() const;
};

// The simulator behind its lock, as managed state. Safe from any thread.
struct KeySynthesisState {
  Guarded<KeySynthesizer> synthesizer;
};

}  // namespace noru
