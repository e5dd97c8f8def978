#pragma once
// Waiting in a test for what another thread brings about.

#include <chrono>
#include <thread>

namespace noru::test_support {

// Polls `done` every 2 ms until it holds. The bound only keeps a broken test from hanging; it
// decides nothing, so it is generous.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace noru::test_support
