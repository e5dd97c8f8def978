#include "core/clock/fake_clock.h"

#include <algorithm>

namespace noru {

FakeClock::FakeClock(time_point start, std::chrono::system_clock::time_point wall_start)
    : start_(start), wall_start_(wall_start), now_(start) {}

Clock::time_point FakeClock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

std::chrono::system_clock::time_point FakeClock::wall_now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wall_start_ +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_);
}

bool FakeClock::sleep_for(duration d, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mutex);
  return wait_until(lock, cv, now() + d, stop, [] { return false; }) == WaitResult::Stopped;
}

// The waiter blocks in the caller's condition variable with a stop token that fires when the
// deadline is due or the caller's token is stopped. condition_variable_any makes that
// race-free: a stop request between the predicate check and blocking is never lost.
WaitResult FakeClock::wait_until(std::unique_lock<std::mutex>& lock,
                                 std::condition_variable_any& cv, time_point deadline,
                                 std::stop_token stop, std::function<bool()> pred) {
  std::stop_source wake;
  std::stop_callback forward(stop, [&wake] { wake.request_stop(); });
  Waiter waiter{deadline, &wake};
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (now_ >= deadline) {
      wake.request_stop();
    } else {
      waiters_.push_back(&waiter);
      waiters_changed_.notify_all();
    }
  }
  const bool ready = cv.wait(lock, wake.get_token(), pred);
  {
    // advance() touches `wake` only under mutex_ and while listed: after this it cannot.
    std::lock_guard<std::mutex> guard(mutex_);
    std::erase(waiters_, &waiter);
    waiters_changed_.notify_all();
  }
  if (ready) return WaitResult::Ready;
  if (stop.stop_requested()) return WaitResult::Stopped;
  return WaitResult::TimedOut;
}

void FakeClock::advance(duration d) {
  std::lock_guard<std::mutex> guard(mutex_);
  now_ += d;
  // request_stop runs the condition variables' wake-ups before returning. A woken waiter no
  // longer counts as pending, so wait_for_waiters() sees only the waits still blocked.
  std::erase_if(waiters_, [this](Waiter* w) {
    if (w->deadline > now_) return false;
    w->wake->request_stop();
    return true;
  });
  waiters_changed_.notify_all();
}

void FakeClock::set_wall_time(std::chrono::system_clock::time_point t) {
  std::lock_guard<std::mutex> guard(mutex_);
  wall_start_ = t - std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_);
}

void FakeClock::wait_for_waiters(std::size_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  waiters_changed_.wait(lock, [&] { return waiters_.size() >= n; });
}

std::size_t FakeClock::waiter_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiters_.size();
}

}  // namespace noru
