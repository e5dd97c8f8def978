#pragma once
// Clock durations as the capture engine's log lines and error texts give them.

#include <algorithm>
#include <chrono>

#include "core/clock/clock.h"

namespace zalto::recorder {

inline double seconds(noru::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline noru::Clock::duration non_negative(noru::Clock::duration d) {
  return std::max(d, noru::Clock::duration::zero());
}

}  // namespace zalto::recorder
