#pragma once
// Time for everything that waits, times out or debounces. Code takes a Clock& so tests can
// hand it a FakeClock and drive time without sleeping.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ratio>
#include <stop_token>

namespace noru {

// The tag of our monotonic timeline. It keeps counting while the system sleeps; the origin
// is arbitrary, so only differences between two points mean anything.
struct MonotonicTime {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<MonotonicTime, duration>;
  static constexpr bool is_steady = true;
};

// How a deadline wait ended.
enum class WaitResult { Ready, TimedOut, Stopped };

// A source of time and of waits on it. Implementations are safe from any thread.
class Clock {
 public:
  using duration = std::chrono::nanoseconds;
  using time_point = MonotonicTime::time_point;

  virtual ~Clock() = default;

  virtual time_point now() const = 0;
  virtual std::chrono::system_clock::time_point wall_now() const = 0;

  // Sleeps for `d`, or less when `stop` is requested. Returns true when it was stopped.
  virtual bool sleep_for(duration d, std::stop_token stop) = 0;

  // Waits on `cv` until `pred` holds, `deadline` passes or `stop` is requested, whichever
  // comes first. `lock` holds `cv`'s mutex on entry and on return; `pred` runs under it.
  // Ready wins over the other two when the predicate holds.
  virtual WaitResult wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                                time_point deadline, std::stop_token stop,
                                std::function<bool()> pred) = 0;
};

// The process-wide real clock: CLOCK_BOOTTIME and the system wall clock. Stateless.
Clock& system_clock();

}  // namespace noru
