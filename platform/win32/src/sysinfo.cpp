// GetSystemTimePreciseAsFileTime over the wall time of the installed clock.

#include "win32/sysinfo.h"

#include <chrono>
#include <cstdint>

#include "core/clock/clock.h"
#include "sim.h"
#include "win32/testing/sysinfo.h"

namespace win32sim {
namespace {

struct State {
  noru::Clock* clock = nullptr;
};

// 1601-01-01 to 1970-01-01 in 100-nanosecond intervals.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;

}  // namespace

void use_clock(noru::Clock* clock) {
  detail::with_sim_state<State>([&](State& s) { s.clock = clock; });
}

}  // namespace win32sim

extern "C" {

void GetSystemTimePreciseAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  noru::Clock* clock = win32sim::detail::with_sim_state<win32sim::State>(
      [](const win32sim::State& s) { return s.clock; });
  const auto wall = (clock != nullptr ? *clock : noru::system_clock()).wall_now();
  // Before 1601 a FILETIME cannot say: the earliest it can.
  const std::int64_t since_1970 = std::chrono::floor<Ticks>(wall.time_since_epoch()).count();
  const std::uint64_t ticks =
      since_1970 < -win32sim::kUnixEpochTicks
          ? 0
          : static_cast<std::uint64_t>(since_1970 + win32sim::kUnixEpochTicks);
  lpSystemTimeAsFileTime->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  lpSystemTimeAsFileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

}  // extern "C"
