#pragma once
// A clock for tests: time moves only when the test calls advance(). Deterministic: advance()
// returns after every waiter whose deadline has passed has been notified, and
// wait_for_waiters() lets a test wait until the code under test is blocked.

#include <cstddef>
#include <vector>

#include "core/clock/clock.h"

namespace noru {

// Safe from any thread.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(time_point start = time_point(std::chrono::hours(1)),
                     std::chrono::system_clock::time_point wall_start =
                         std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50)));
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  time_point now() const override;
  std::chrono::system_clock::time_point wall_now() const override;  // moves with now()
  bool sleep_for(duration d, std::stop_token stop) override;
  WaitResult wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                        time_point deadline, std::stop_token stop,
                        std::function<bool()> pred) override;

  // Moves time forward and wakes every waiter and sleeper whose deadline is now due.
  void advance(duration d);
  // Sets the wall time to `t`, earlier than it reads too (the user or the network changed
  // the system clock); it moves with now() from there. now() and the waits stay as they are.
  void set_wall_time(std::chrono::system_clock::time_point t);
  // Blocks until at least `n` waits (wait_until or sleep_for) are pending.
  void wait_for_waiters(std::size_t n);
  std::size_t waiter_count() const;

 private:
  struct Waiter {
    time_point deadline;
    std::stop_source* wake;
  };

  mutable std::mutex mutex_;
  std::condition_variable waiters_changed_;
  time_point start_;
  std::chrono::system_clock::time_point wall_start_;
  time_point now_;
  std::vector<Waiter*> waiters_;
};

}  // namespace noru
