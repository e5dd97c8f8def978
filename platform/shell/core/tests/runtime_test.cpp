/*
 * Exercises the shell's runtime with immediate, delayed and blocking tasks, and checks cancelled
 * timers and thrown exceptions. The manual tests share a fixture in which nothing runs until the
 * test advances the fake clock or pumps the queues, so effects can be checked on both sides of
 * each step. The threaded tests build their own application and identify the thread that ran a
 * task by its name.
 */
#include "shell/runtime.h"

#include <future>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/log_capture.h"
#include "shell/testing/control.h"

namespace noru::shell {

using test_support::LogCapture;
namespace {

using namespace std::chrono_literals;
using testing::Control;
using ::testing::ElementsAre;

class ShellManualRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = control_.build();
    // A fatal failure here skips the test body, so runtime() is not reached with an empty app_.
    ASSERT_TRUE(built.has_value());
    app_.emplace(std::move(*built));
  }
  Runtime& runtime() { return app_->handle().runtime(); }

  // Declared before app_ so that it is destroyed after it: the App uses this control's clock and
  // thread factory.
  Control control_;
  std::optional<App> app_;
};

TEST_F(ShellManualRuntime, TasksRunOnlyWhenTheTestRunsTheRuntime) {
  std::vector<int> ran;
  runtime().spawn([&] { ran.push_back(1); });
  runtime().spawn([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(control_.run_runtime(), 2u);
  EXPECT_THAT(ran, ElementsAre(1, 2));
}

TEST_F(ShellManualRuntime, TimersFireWhenDueAndCancelBeforeThat) {
  std::vector<std::string> fired;
  runtime().spawn_after(10ms, [&] { fired.push_back("10ms"); });
  auto cancelled = runtime().spawn_after(10ms, [&] { fired.push_back("cancelled"); });
  runtime().spawn_after(20ms, [&] { fired.push_back("20ms"); });

  // One millisecond short of the first deadline, so both 10ms timers are still pending and one can
  // be cancelled.
  control_.clock().advance(9ms);
  control_.run_until_idle();
  EXPECT_TRUE(fired.empty());

  EXPECT_TRUE(cancelled.cancel());
  control_.clock().advance(1ms);
  control_.run_until_idle();
  EXPECT_THAT(fired, ElementsAre("10ms"));
  EXPECT_FALSE(cancelled.cancel());

  control_.clock().advance(10ms);
  control_.run_until_idle();
  EXPECT_THAT(fired, ElementsAre("10ms", "20ms"));
}

TEST_F(ShellManualRuntime, CancelAfterTheTaskRanReportsFalse) {
  int runs = 0;
  // A zero delay is due at once, so pumping without advancing the clock is enough.
  auto timer = runtime().spawn_after(0ms, [&] { ++runs; });
  control_.run_until_idle();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(timer.cancel());
}

TEST_F(ShellManualRuntime, SpawnBlockingDeliversTheResult) {
  auto value = runtime().spawn_blocking([]() -> Result<int> { return 42; });
  auto error =
      runtime().spawn_blocking([]() -> Status { return fail(ErrorKind::Io, "disk full"); });
  // Pump before get(): manual mode has no thread that could finish the work while the test waits.
  control_.run_until_idle();
  EXPECT_EQ(value.get(), 42);
  auto status = error.get();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().kind, ErrorKind::Io);
}

TEST_F(ShellManualRuntime, ExceptionsBecomeFailureTextsAndLoggedErrors) {
  LogCapture logs;
  auto blocking = runtime().spawn_blocking(
      []() -> Result<int> { throw std::runtime_error("model file truncated"); });
  runtime().spawn([] { throw std::logic_error("bad state"); });
  int after = 0;
  runtime().spawn([&] { ++after; });
  control_.run_until_idle();

  auto result = blocking.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::Internal);
  EXPECT_EQ(result.error().message, "task panicked: model file truncated");
  // The task queued behind the throwing one still ran, so an exception ends only its own task.
  EXPECT_EQ(after, 1);
  // Unordered because the test fixes no order between ordinary tasks and blocking work.
  EXPECT_THAT(logs.lines(), ::testing::UnorderedElementsAre(
                                "ERROR noru::shell::runtime task panicked: bad state",
                                "ERROR noru::shell::runtime task panicked: model file truncated"));
}

TEST(ShellThreadedRuntime, TimerFiresOnTheRuntimeWhenTheClockAdvances) {
  Control control(Control::Mode::Threaded);
  auto app = control.build();
  ASSERT_TRUE(app.has_value());
  std::promise<std::string> fired;
  // The name is read inside the task, so it is that of the thread running the callback.
  app->handle().runtime().spawn_after(5s, [&] { fired.set_value(current_thread_name()); });
  control.clock().wait_for_waiters(1);  // the timer thread is waiting for the deadline
  control.clock().advance(5s);
  EXPECT_THAT(fired.get_future().get(), ::testing::StartsWith("noru-runtime-"));
}

TEST(ShellThreadedRuntime, BlockingWorkRunsOnTheBlockingPool) {
  Control control(Control::Mode::Threaded);
  auto app = control.build();
  ASSERT_TRUE(app.has_value());
  auto name = app->handle().runtime().spawn_blocking(
      []() -> Result<std::string> { return current_thread_name(); });
  auto got = name.get();
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(*got, ::testing::StartsWith("noru-blocking-"));
}

}  // namespace
}  // namespace noru::shell
