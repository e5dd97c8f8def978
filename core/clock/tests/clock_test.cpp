/*
 * Checks the real clock and the fake one through the same calls: reading both times, waiting on a
 * condition variable with a deadline and a stop token, and sleeping. The real-clock tests use
 * deadlines an hour ahead or already reached, so a wait ends by its predicate, a stop or at once,
 * not by real time going by. The fake-clock tests with other threads block in wait_for_waiters
 * until these are registered, and only then advance the time, set a flag or request a stop.
 * Without that order an advance could run ahead of the threads it is meant for.
 */
#include "core/clock/clock.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock/fake_clock.h"

namespace noru {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, NowIsMonotonicAndWallIsTheSystemClock) {
  Clock& clock = system_clock();
  const auto a = clock.now();
  const auto b = clock.now();
  // Equal readings are allowed, since two calls can fall within one tick.
  EXPECT_LE(a, b);
  const auto before = std::chrono::system_clock::now();
  const auto wall = clock.wall_now();
  EXPECT_LE(before, wall);
}

TEST(SystemClock, WaitUntilReportsHowItEnded) {
  Clock& clock = system_clock();
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mutex);
  // One source serves all the waits here, so the stop has to come last: a request cannot be taken
  // back, and later waits would see it at once.
  std::stop_source stop;

  EXPECT_EQ(clock.wait_until(lock, cv, clock.now() + 1h, stop.get_token(), [] { return true; }),
            WaitResult::Ready);
  EXPECT_EQ(clock.wait_until(lock, cv, clock.now() - 1ms, stop.get_token(), [] { return false; }),
            WaitResult::TimedOut);

  bool flag = false;
  // The setter cannot take the mutex until wait_until lets go of the lock, so the flag changes
  // only once the wait is under way, however early the thread starts.
  std::thread setter([&] {
    std::lock_guard<std::mutex> g(mutex);
    flag = true;
    cv.notify_all();
  });
  EXPECT_EQ(clock.wait_until(lock, cv, clock.now() + 1h, stop.get_token(), [&] { return flag; }),
            WaitResult::Ready);
  lock.unlock();
  setter.join();

  lock.lock();
  // No mutex is taken, so the request may land before the wait begins or during it; both must end
  // in Stopped.
  std::thread stopper([&] { stop.request_stop(); });
  EXPECT_EQ(clock.wait_until(lock, cv, clock.now() + 1h, stop.get_token(), [] { return false; }),
            WaitResult::Stopped);
  stopper.join();
}

TEST(SystemClock, SleepForReturnsEarlyWhenStopped) {
  std::stop_source stop;
  std::thread stopper([&] { stop.request_stop(); });
  EXPECT_TRUE(system_clock().sleep_for(1h, stop.get_token()));
  stopper.join();
  // A default token has no stop state, so this sleep can only end by time, which gives false.
  EXPECT_FALSE(system_clock().sleep_for(0ms, std::stop_token()));
}

TEST(FakeClock, AdvanceMovesBothTimes) {
  FakeClock clock;
  const auto now = clock.now();
  const auto wall = clock.wall_now();
  clock.advance(1500ms);
  EXPECT_EQ(clock.now() - now, 1500ms);
  EXPECT_EQ(clock.wall_now() - wall, 1500ms);
}

TEST(FakeClock, WallTimeSetBackMovesOnFromThereAlone) {
  FakeClock clock;
  clock.advance(10s);
  const auto now = clock.now();
  const auto earlier = clock.wall_now() - 1h;
  clock.set_wall_time(earlier);
  EXPECT_EQ(clock.wall_now(), earlier);
  EXPECT_EQ(clock.now(), now);
  // The advance adds to the wall time as it was set: one hour back plus 40 ms.
  clock.advance(40ms);
  EXPECT_EQ(clock.wall_now(), earlier + 40ms);
  // Before 1970 too.
  clock.set_wall_time(std::chrono::system_clock::time_point(-1s));
  EXPECT_EQ(clock.wall_now().time_since_epoch(), -1s);
}

TEST(FakeClock, AdvanceWakesOnlyTheWaitersThatAreDue) {
  FakeClock clock;
  std::mutex mutex;
  std::condition_variable_any cv;
  auto wait = [&](Clock::duration timeout) {
    // The deadline is worked out on the calling thread when the lambda is built, so it counts from
    // the time before the advances even if the new thread starts late.
    return std::async(std::launch::async, [&, deadline = clock.now() + timeout] {
      std::unique_lock<std::mutex> lock(mutex);
      return clock.wait_until(lock, cv, deadline, std::stop_token(), [] { return false; });
    });
  };
  auto soon = wait(10ms);
  auto later = wait(20ms);
  clock.wait_for_waiters(2);

  // At 9 ms neither deadline has come. One more reaches 10 ms and frees the first waiter alone;
  // ten more reach 20 ms and free the second.
  clock.advance(9ms);
  EXPECT_EQ(clock.waiter_count(), 2u);
  clock.advance(1ms);
  // The future is ready only after wait_until has returned, so the count read next is settled.
  EXPECT_EQ(soon.get(), WaitResult::TimedOut);
  EXPECT_EQ(clock.waiter_count(), 1u);
  clock.advance(10ms);
  EXPECT_EQ(later.get(), WaitResult::TimedOut);
}

TEST(FakeClock, WaiterSeesThePredicateAndTheStopToken) {
  FakeClock clock;
  std::mutex mutex;
  std::condition_variable_any cv;
  bool flag = false;
  std::stop_source stop;
  auto ready = std::async(std::launch::async, [&] {
    std::unique_lock<std::mutex> lock(mutex);
    return clock.wait_until(lock, cv, clock.now() + 1h, std::stop_token(), [&] { return flag; });
  });
  auto stopped = std::async(std::launch::async, [&] {
    std::unique_lock<std::mutex> lock(mutex);
    return clock.wait_until(lock, cv, clock.now() + 1h, stop.get_token(), [] { return false; });
  });
  clock.wait_for_waiters(2);
  {
    // Changed under the mutex, so the write cannot fall between a waiter's check of the flag and
    // its going to sleep, which would lose the notification.
    std::lock_guard<std::mutex> g(mutex);
    flag = true;
  }
  // Both waiters share this variable; the one whose predicate stays false has to go on waiting
  // until the stop.
  cv.notify_all();
  EXPECT_EQ(ready.get(), WaitResult::Ready);
  stop.request_stop();
  EXPECT_EQ(stopped.get(), WaitResult::Stopped);
  EXPECT_EQ(clock.waiter_count(), 0u);
}

TEST(FakeClock, PastDeadlineTimesOutWithoutAdvancing) {
  FakeClock clock;
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mutex);
  // A deadline equal to the current time already counts as reached.
  EXPECT_EQ(clock.wait_until(lock, cv, clock.now(), std::stop_token(), [] { return false; }),
            WaitResult::TimedOut);
  // The predicate wins over a deadline that has been reached.
  EXPECT_EQ(clock.wait_until(lock, cv, clock.now(), std::stop_token(), [] { return true; }),
            WaitResult::Ready);
}

TEST(FakeClock, SleepForEndsOnAdvanceOrStop) {
  FakeClock clock;
  std::stop_source stop;
  auto slept =
      std::async(std::launch::async, [&] { return clock.sleep_for(5s, std::stop_token()); });
  auto stopped =
      std::async(std::launch::async, [&] { return clock.sleep_for(10s, stop.get_token()); });
  clock.wait_for_waiters(2);
  // Five seconds meet the first deadline exactly and leave the second sleeper, due at ten, for the
  // stop request.
  clock.advance(5s);
  EXPECT_FALSE(slept.get());
  stop.request_stop();
  EXPECT_TRUE(stopped.get());
}

}  // namespace
}  // namespace noru
