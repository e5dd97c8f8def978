#pragma once
// What a download waits with: a cancellation token that spreads to child tokens, and a lock
// whose wait gives up when a token is cancelled.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "core/clock/clock.h"

namespace noru {

// A shared flag whose cancellation can be waited for. Copies share one flag; dropping a copy
// never cancels it. A child is cancelled whenever its parent is; cancelling the child leaves
// the parent alone. Safe from any thread.
class CancellationToken {
 public:
  CancellationToken();

  void cancel() const;
  bool is_cancelled() const;
  // A new token that its parent's cancellation reaches; at once when it already happened.
  CancellationToken child() const;

  // The flag as a stop token, for Clock waits and the HTTP client.
  std::stop_token stop_token() const;

  // Blocks until the token is cancelled.
  void wait_cancelled() const;
  // Sleeps for `d` on `clock`, or less when the token is cancelled: true when it was.
  bool sleep_for(Clock& clock, Clock::duration d) const;
  // Waits on `cv` until `pred` holds, `deadline` passes or the token is cancelled, as
  // Clock::wait_until does (a holding predicate wins).
  WaitResult wait_until(Clock& clock, std::unique_lock<std::mutex>& lock,
                        std::condition_variable_any& cv, Clock::time_point deadline,
                        std::function<bool()> pred) const;

 private:
  struct State;
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A lock without data, held across a whole operation (one language-detector download at a
// time), whose wait a token ends. Not reentrant. Safe from any thread.
class CancellableLock {
 public:
  // Releases the lock when destroyed. Movable.
  class Held {
   public:
    Held(Held&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    friend class CancellableLock;
    explicit Held(CancellableLock& lock) : lock_(&lock) {}
    CancellableLock* lock_;
  };

  CancellableLock() = default;
  CancellableLock(const CancellableLock&) = delete;
  CancellableLock& operator=(const CancellableLock&) = delete;

  // Waits for the lock; none when `token` is cancelled first (also when it already was).
  std::optional<Held> acquire(const CancellationToken& token);

 private:
  void release();

  std::mutex mutex_;
  std::condition_variable_any released_;
  bool is_held_ = false;  // under mutex_
};

}  // namespace noru
