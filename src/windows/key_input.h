#pragma once
// Synthetic keyboard input, as the system takes it from SendInput. Safe from any thread; the
// input goes to whichever window has the focus.

#include <cstdint>
#include <span>

#include "core/error/error.h"

namespace noru {

// One key going down or up: a virtual key, or a UTF-16 unit typed as a character.
struct KeyEvent {
  std::uint16_t code = 0;  // the virtual key, or the unit when `is_unicode`
  bool is_unicode = false;
  bool is_up = false;
  bool is_extended = false;  // a key of the navigation block or a Windows key
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// The events in one SendInput call, in order. Fails with the system's words unless every event
// was accepted; what was accepted before the failure has reached the focused window.
Status send_key_events(std::span<const KeyEvent> events);

}  // namespace noru
