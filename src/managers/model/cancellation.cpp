/*
 * Builds cancellation on std::stop_source: copies of a token share one State, and a child's State
 * registers a stop callback with its parent, so a cancel runs down the chain of descendants. The
 * lock is a flag under a mutex, with a condition variable that also wakes on the token's stop
 * request.
 */
#include "managers/model/cancellation.h"

#include <utility>

namespace noru {

namespace {
struct CancelChild {
  std::stop_source* child;
  void operator()() const noexcept { child->request_stop(); }
};
}  // namespace

struct CancellationToken::State {
  std::stop_source source;
  // After `source`: destroyed first, so a parent's cancellation never reaches a dead source.
  std::optional<std::stop_callback<CancelChild>> from_parent;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const { state_->source.request_stop(); }

bool CancellationToken::is_cancelled() const { return state_->source.stop_requested(); }

CancellationToken CancellationToken::child() const {
  auto state = std::make_shared<State>();
  // The callback keeps a raw pointer into the heap State, which stays put when the shared_ptr is
  // moved. If the parent is already cancelled, emplace runs the callback before it returns.
  state->from_parent.emplace(state_->source.get_token(), CancelChild{&state->source});
  return CancellationToken(std::move(state));
}

std::stop_token CancellationToken::stop_token() const { return state_->source.get_token(); }

void CancellationToken::wait_cancelled() const {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate never holds, so spurious wake-ups are absorbed and only the stop request ends
  // the wait.
  cv.wait(lock, stop_token(), [] { return false; });
}

bool CancellationToken::sleep_for(Clock& clock, Clock::duration d) const {
  return clock.sleep_for(d, stop_token());
}

WaitResult CancellationToken::wait_until(Clock& clock, std::unique_lock<std::mutex>& lock,
                                         std::condition_variable_any& cv,
                                         Clock::time_point deadline,
                                         std::function<bool()> pred) const {
  return clock.wait_until(lock, cv, deadline, stop_token(), std::move(pred));
}

CancellableLock::Held::~Held() {
  if (lock_) lock_->release();
}

std::optional<CancellableLock::Held> CancellableLock::acquire(const CancellationToken& token) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The wait below succeeds whenever the lock is free, even on a stopped token, so an earlier
  // cancellation must be caught here.
  if (token.is_cancelled()) return std::nullopt;
  if (!released_.wait(lock, token.stop_token(), [this] { return !is_held_; })) return std::nullopt;
  is_held_ = true;
  return Held(*this);
}

void CancellableLock::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    is_held_ = false;
  }
  released_.notify_all();
}

}  // namespace noru
