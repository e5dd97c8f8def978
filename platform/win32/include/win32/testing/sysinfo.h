#pragma once
// Control of the simulated system time, for tests only. Product code never includes this.

namespace noru {
class Clock;
}

namespace win32sim {

// GetSystemTimePreciseAsFileTime reads `clock`'s wall_now() (nullptr: the system clock's).
// The clock must outlive its use: a test puts nullptr back before destroying it.
void use_clock(noru::Clock* clock);

}  // namespace win32sim
