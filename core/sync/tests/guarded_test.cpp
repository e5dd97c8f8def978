/*
 * Checks when a Guarded value becomes poisoned, namely when an exception leaves code that holds
 * its lock, and how each OnPoison policy then treats later access. The fixture installs a
 * capturing log sink before each test and removes it afterwards, so tests can count the warnings
 * exactly. poison() brings a value into that state by a real throw, and the state lasts:
 * recovering gives access without clearing it.
 */
#include "core/sync/guarded.h"

#include <cstdio>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/log.h"

namespace noru {
namespace {

using ::testing::ElementsAre;

// Owns its strings, so a record can still be compared after the write call that delivered it has
// returned.
struct Captured {
  log::Level level;
  std::string target;
  std::string message;
  friend bool operator==(const Captured&, const Captured&) = default;
};

class CaptureSink : public log::Sink {
 public:
  void write(const log::Record& r) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back({r.level, std::string(r.target), std::string(r.message)});
  }
  // Returns a copy made under the lock, so the caller can look through it while other threads go
  // on logging.
  std::vector<Captured> records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<Captured> records_;
};

// A death test matches its pattern against standard error, so the fatal message has to be written
// there.
class StderrSink : public log::Sink {
 public:
  void write(const log::Record& r) override {
    // The length is passed along because the message need not end in a NUL.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(r.message.size()), r.message.data());
  }
};

class GuardedTest : public ::testing::Test {
 protected:
  void SetUp() override { log::install({sink_}); }
  void TearDown() override { log::uninstall(); }

  // Uses the recovering policy because `with` does not accept the failing one. That policy logs
  // nothing, so the sink is still empty when the test proper begins.
  static void poison(Guarded<int>& g) {
    EXPECT_THROW(g.with([](int&) { throw std::runtime_error("boom"); }, OnPoison::recover()),
                 std::runtime_error);
    ASSERT_TRUE(g.is_poisoned());
  }

  std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
};

TEST_F(GuardedTest, WithRunsUnderTheLockAndReturnsTheResult) {
  Guarded<std::vector<int>> g({1, 2});
  auto size = g.with(
      [](std::vector<int>& v) {
        v.push_back(3);
        return v.size();
      },
      OnPoison::recover());
  EXPECT_EQ(size, 3u);
  EXPECT_FALSE(g.is_poisoned());
}

TEST_F(GuardedTest, ThrowerInsideWithPoisonsAndTheExceptionPropagates) {
  Guarded<int> g(1);
  EXPECT_THROW(g.with(
                   [](int& v) {
                     v = 2;
                     throw std::logic_error("x");
                   },
                   OnPoison::recover()),
               std::logic_error);
  EXPECT_TRUE(g.is_poisoned());
  // The write made before the throw is kept: poisoning marks the value as suspect but does not
  // roll it back.
  EXPECT_EQ(g.with([](int& v) { return v; }, OnPoison::recover()), 2);
}

TEST_F(GuardedTest, ExceptionCaughtInsideTheCallbackDoesNotPoison) {
  Guarded<int> g(1);
  g.with(
      [](int&) {
        try {
          throw std::runtime_error("handled");
        } catch (const std::exception&) {
        }
      },
      OnPoison::recover());
  EXPECT_FALSE(g.is_poisoned());
}

TEST_F(GuardedTest, GuardAliveDuringUnwindingPoisons) {
  Guarded<int> g(1);
  try {
    // The guard lives inside the try block, so it is destroyed while the exception is on its way
    // out.
    auto guard = g.lock(OnPoison::fail());
    ASSERT_TRUE(guard.has_value());
    **guard = 5;
    throw std::runtime_error("while holding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(g.is_poisoned());
  auto again = g.lock(OnPoison::recover());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(**again, 5);
}

TEST_F(GuardedTest, GuardTakenWhileAlreadyUnwindingDoesNotPoison) {
  Guarded<int> g(1);
  // Its destructor takes and drops the lock while an exception is already in flight.
  // std::uncaught_exceptions() is 1 both when locking and when unlocking, against 0 and then 1 in
  // the test above, so asking only "is something unwinding?" would poison wrongly.
  struct LocksInDestructor {
    Guarded<int>& g;
    ~LocksInDestructor() { (void)g.lock(OnPoison::fail()); }
  };
  try {
    LocksInDestructor locker{g};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(g.is_poisoned());
}

TEST_F(GuardedTest, WarnRecoversAndWarnsOnEveryLockWhilePoisoned) {
  Guarded<int> g(7);
  poison(g);
  const auto warn =
      OnPoison::warn("noru_app_lib::tray", "Tray state mutex was poisoned, recovering");
  EXPECT_EQ(g.with([](int& v) { return v; }, warn), 7);
  {
    auto guard = g.lock(warn);
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ(**guard, 7);
  }
  const Captured expected{log::Level::Warn, "noru_app_lib::tray",
                          "Tray state mutex was poisoned, recovering"};
  // Two records, one from `with` and one from `lock`: the warning repeats on each access and is
  // not limited to the first.
  EXPECT_THAT(sink_->records(), ElementsAre(expected, expected));
  EXPECT_TRUE(g.is_poisoned());
}

TEST_F(GuardedTest, RecoverIsSilent) {
  Guarded<int> g(7);
  poison(g);
  EXPECT_EQ(g.with([](int& v) { return v; }, OnPoison::recover()), 7);
  EXPECT_TRUE(g.lock(OnPoison::recover()).has_value());
  EXPECT_TRUE(sink_->records().empty());
}

TEST_F(GuardedTest, FailReturnsLockPoisonedFromEveryFallibleEntry) {
  Guarded<int> g(7);
  poison(g);
  std::vector<Error> errors;
  errors.push_back(g.lock(OnPoison::fail()).error());
  // Poisoned is reported as Internal, unlike the Unavailable of a lock that is merely held, so a
  // caller can tell the two apart.
  errors.push_back(g.try_lock(OnPoison::fail()).error());
  errors.push_back(g.try_with([](int&) {}, OnPoison::fail()).error());
  for (const auto& e : errors) {
    EXPECT_EQ(e.kind, ErrorKind::Internal);
    EXPECT_EQ(e.message, "lock poisoned");
  }
  // A value that is not poisoned passes through try_with.
  Guarded<int> fine(3);
  EXPECT_EQ(fine.try_with([](int& v) { return v * 2; }, OnPoison::fail()), 6);
}

TEST_F(GuardedTest, AbortEndsTheProcessWithTheMessage) {
  Guarded<int> g(7);
  poison(g);
  // The statement runs in a child process, so neither the sink installed there nor the abort
  // reaches this one.
  EXPECT_DEATH(
      {
        log::install({std::make_shared<StderrSink>()});
        (void)g.lock(OnPoison::abort("settings lock poisoned"));
      },
      "settings lock poisoned");
}

// `with` has no way to report a poisoned value, so the failing policy does not compile there.
template <class G>
concept WithTakesFail = requires(G& g) {
  // Only tested for whether it compiles; nothing here is ever run.
  g.with([](int&) {}, OnPoison::fail());
};
template <class G>
concept LockTakesFail = requires(G& g) {
  g.lock(OnPoison::fail());
  g.try_lock(OnPoison::fail());
  g.try_with([](int&) {}, OnPoison::fail());
};

TEST_F(GuardedTest, WithRefusesFail) {
  static_assert(!WithTakesFail<Guarded<int>>);
  // The counter-check: it shows that the failing policy itself is usable, so the line above is
  // false because of `with` and not through some unrelated error.
  static_assert(LockTakesFail<Guarded<int>>);
}

TEST_F(GuardedTest, TryLockReportsBusyWhileAnotherThreadHolds) {
  Guarded<int> g(1);
  // `held` makes sure the other thread has the lock before try_lock runs, and `release` keeps it
  // there until the result is checked.
  std::latch held(1);
  std::latch release(1);
  std::thread holder([&] {
    auto guard = g.lock(OnPoison::fail());
    held.count_down();
    release.wait();
  });
  held.wait();
  auto busy = g.try_lock(OnPoison::fail());
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().kind, ErrorKind::Unavailable);
  // Has to come before the join, because the holder waits for it and would otherwise never finish.
  release.count_down();
  holder.join();
  EXPECT_TRUE(g.try_lock(OnPoison::fail()).has_value());
}

}  // namespace
}  // namespace noru
