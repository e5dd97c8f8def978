#pragma once
// The process-wide count of dictations started. The dictation start advances it; a paste
// compares it with the value its request captured, and while they are equal no newer dictation
// has begun, so the paste may still touch the tray, the overlay and the dictation notice.

#include <atomic>
#include <cstdint>

namespace noru {

std::atomic<std::uint64_t>& dictation_counter();

}  // namespace noru
