#pragma once
// The process epoch: the first instant anyone asked for, kept for the rest of the process so
// that every session measures its tick clock from the same origin.

#include <mutex>

#include "core/clock/clock.h"

namespace zalto::recorder {

// Takes `clock.now()` on the first get and returns that instant ever after. Safe from any
// thread.
class EpochCell {
 public:
  noru::Clock::time_point get(const noru::Clock& clock) {
    std::call_once(once_, [&] { epoch_ = clock.now(); });
    return epoch_;
  }

 private:
  std::once_flag once_;
  noru::Clock::time_point epoch_{};
};

}  // namespace zalto::recorder
