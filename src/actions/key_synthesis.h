#pragma once
// The simulated keyboard and mouse input the program makes. The web UI's request to prepare
// simulated text input puts one KeySynthesisState into the managed state; until then there is
// none, and everything that needs it goes without.

#include <cstdint>

#include "core/error/error.h"
#include "core/sync/guarded.h"

namespace noru {

// A point in screen coordinates (physical pixels of the virtual screen, as the monitors are).
struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// The input simulator. Used only under KeySynthesisState's lock.
class KeySynthesizer {
 public:
  // Where the mouse cursor is (GetCursorPos); the system's error when it cannot tell.
  Result<ScreenPoint> mouse_location() const;
};

// The simulator behind its lock, as managed state. Safe from any thread.
struct KeySynthesisState {
  Guarded<KeySynthesizer> synthesizer;
};

}  // namespace noru
