#pragma once
// The process-wide count of dictation starts: a paste that is no longer the latest one leaves
// the tray, the overlay and the overlay's notice to the newer dictation.

#include <atomic>
#include <cstdint>

namespace noru {

inline std::atomic<std::uint64_t>& dictation_counter() {
  static std::atomic<std::uint64_t> value{0};
  return value;
}

}  // namespace noru
