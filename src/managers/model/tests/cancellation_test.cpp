/*
 * Tests the cancellation tokens and the lock whose wait a token can end. Worker threads block on a
 * token, a condition or the lock while the main thread advances a fake clock, cancels or releases.
 * Workers with a result write it into an optional that is read after the join, which keeps the
 * read free of races and tells an unwritten result from either answer.
 */
#include "managers/model/cancellation.h"

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock/fake_clock.h"

namespace noru {
namespace {

using std::chrono::seconds;

TEST(CancellationToken, CancellationFlowsDownToChildrenOnly) {
  const struct {
    const char* name;
    int cancel;  // 0 the root, 1 the child, 2 the grandchild
    bool root, child, grandchild;
  } cases[] = {
      {"root", 0, true, true, true},
      {"child", 1, false, true, true},
      {"grandchild", 2, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CancellationToken root;
    CancellationToken child = root.child();
    CancellationToken grandchild = child.child();
    // Indexed by the case's cancel number, so the order must stay root, child, grandchild.
    const CancellationToken* all[] = {&root, &child, &grandchild};
    all[c.cancel]->cancel();
    EXPECT_EQ(root.is_cancelled(), c.root);
    EXPECT_EQ(child.is_cancelled(), c.child);
    EXPECT_EQ(grandchild.is_cancelled(), c.grandchild);
  }
}

TEST(CancellationToken, CopiesShareTheFlagAndDroppingOneCancelsNothing) {
  CancellationToken token;
  std::optional<CancellationToken> child = token.child();
  { CancellationToken copy = token; }
  EXPECT_FALSE(token.is_cancelled());
  EXPECT_FALSE(child->is_cancelled());
  child.reset();  // a child dropped before its parent is cancelled
  CancellationToken copy = token;
  copy.cancel();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(token.child().is_cancelled());  // born of a cancelled parent
}

TEST(CancellationToken, SleepEndsEarlyOnlyWhenCancelled) {
  FakeClock clock;
  CancellationToken parent;
  CancellationToken token = parent.child();
  std::optional<bool> slept_out;
  std::thread sleeper([&] { slept_out = token.sleep_for(clock, seconds(8)); });
  // The sleeper must be waiting before the clock moves; otherwise its 8 s would start after the
  // advance and the join would hang.
  clock.wait_for_waiters(1);
  clock.advance(seconds(8));
  sleeper.join();
  // The result tells whether the sleep was cancelled, so a full sleep gives false.
  EXPECT_EQ(slept_out, false);

  std::optional<bool> cancelled;
  std::thread waiter([&] { cancelled = token.sleep_for(clock, seconds(8)); });
  clock.wait_for_waiters(1);
  // The clock stands still here, so the parent's cancellation alone can end the child's sleep.
  parent.cancel();
  waiter.join();
  EXPECT_EQ(cancelled, true);
  EXPECT_EQ(clock.waiter_count(), 0u);
}

TEST(CancellationToken, WaitUntilSeesTheConditionTheDeadlineAndTheToken) {
  FakeClock clock;
  std::mutex mutex;
  std::condition_variable_any cv;
  bool done = false;
  CancellationToken token;

  std::optional<WaitResult> timed_out;
  std::thread first([&] {
    std::unique_lock<std::mutex> lock(mutex);
    timed_out = token.wait_until(clock, lock, cv, clock.now() + seconds(5), [&] { return done; });
  });
  clock.wait_for_waiters(1);
  clock.advance(seconds(5));
  first.join();
  EXPECT_EQ(timed_out, WaitResult::TimedOut);

  std::optional<WaitResult> ready;
  // The clock is not advanced again, so the 5 s deadline can't pass and the condition must end
  // this wait.
  std::thread second([&] {
    std::unique_lock<std::mutex> lock(mutex);
    ready = token.wait_until(clock, lock, cv, clock.now() + seconds(5), [&] { return done; });
  });
  clock.wait_for_waiters(1);
  {
    // Set under the mutex so the waiter can't miss the change between testing the condition and
    // going to sleep.
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  cv.notify_all();
  second.join();
  EXPECT_EQ(ready, WaitResult::Ready);

  done = false;
  token.cancel();
  std::unique_lock<std::mutex> lock(mutex);
  EXPECT_EQ(token.wait_until(clock, lock, cv, clock.now() + seconds(5), [&] { return done; }),
            WaitResult::Stopped);
}

TEST(CancellationToken, WaitCancelledReturnsWhenAParentIsCancelled) {
  CancellationToken parent;
  CancellationToken child = parent.child();
  std::thread waiter([&] { child.wait_cancelled(); });
  // This may run before or after the waiter starts to wait; both orders must end it.
  parent.cancel();
  waiter.join();
  EXPECT_TRUE(child.is_cancelled());
}

TEST(CancellableLock, AWaiterGetsTheLockWhenReleasedOrGivesUpWhenCancelled) {
  CancellableLock lock;
  CancellationToken token;
  std::optional<CancellableLock::Held> first = lock.acquire(token);
  ASSERT_TRUE(first.has_value());

  // Cancelled while the lock is held: the wait ends without it.
  CancellationToken loser;
  std::optional<bool> loser_got;
  std::thread cancelled([&] { loser_got = lock.acquire(loser).has_value(); });
  // The lock stays with first throughout, so false is the answer whether the cancel lands before
  // or during the wait.
  loser.cancel();
  cancelled.join();
  EXPECT_EQ(loser_got, false);

  // A live waiter gets it once the holder lets go.
  std::optional<bool> waiter_got;
  std::thread waiter([&] {
    auto held = lock.acquire(token);
    waiter_got = held.has_value();
  });
  first.reset();
  waiter.join();
  EXPECT_EQ(waiter_got, true);

  // A cancelled token never takes even a free lock; a moved holder keeps it.
  EXPECT_FALSE(lock.acquire(loser).has_value());
  {
    std::optional<CancellableLock::Held> again = lock.acquire(token);
    ASSERT_TRUE(again.has_value());
    CancellableLock::Held moved = std::move(*again);
  }
  // Succeeds once moved has left its scope; a lock still held would block here, as nothing cancels
  // token.
  EXPECT_TRUE(lock.acquire(token).has_value());
}

}  // namespace
}  // namespace noru
