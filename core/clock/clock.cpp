#include "core/clock/clock.h"

#include <algorithm>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <realtimeapiset.h>
#else
#include <time.h>
#endif

namespace noru {
namespace {

// CLOCK_BOOTTIME keeps counting through suspend, unlike CLOCK_MONOTONIC, so timeouts that
// span a system sleep expire on time.
class SystemClock final : public Clock {
 public:
  time_point now() const override {
#ifdef _WIN32
    // The interrupt time counts through sleep and hibernation (the unbiased one does not),
    // in 100-ns units.
    ULONGLONG ticks = 0;
    QueryInterruptTimePrecise(&ticks);
    return time_point(std::chrono::nanoseconds(static_cast<std::int64_t>(ticks) * 100));
#else
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
#endif
  }

  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::now();
  }

  bool sleep_for(duration d, std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> lock(mutex);
    return wait_until(lock, cv, now() + d, stop, [] { return false; }) == WaitResult::Stopped;
  }

  WaitResult wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                        time_point deadline, std::stop_token stop,
                        std::function<bool()> pred) override {
    // The condition variable only knows steady_clock, which stands still during suspend:
    // wait in steps of at most a second and check the boot-time deadline after each, so a
    // suspend overruns a deadline by one step at most.
    constexpr duration kStep = std::chrono::seconds(1);
    for (;;) {
      if (pred()) return WaitResult::Ready;
      if (stop.stop_requested()) return WaitResult::Stopped;
      const auto left = deadline - now();
      if (left <= duration::zero()) return WaitResult::TimedOut;
      if (cv.wait_until(lock, stop, std::chrono::steady_clock::now() + std::min(left, kStep), pred))
        return WaitResult::Ready;
    }
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;  // stateless: shared by the whole process
  return clock;
}

}  // namespace noru
