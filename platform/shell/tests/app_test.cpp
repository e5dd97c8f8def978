/*
 * Exercises the application's life cycle through the `Control` harness: managed state, the set-up
 * hook, exit codes, tasks posted to the main thread and the runtime's threads. In the default mode
 * the test drives the loop itself with `run_until_idle`; in `Threaded` mode it calls `run`, which
 * blocks until something calls `exit` or set-up fails. Captured log lines are compared whole, so
 * an extra line fails a test too.
 */
#include "shell/builder.h"

#include <cstdio>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/log_capture.h"
#include "shell/testing/control.h"

namespace noru::shell {

using test_support::LogCapture;
namespace {

using testing::Control;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

struct Settings {
  std::string language;
};
struct History {
  int entries = 0;
};

TEST(ShellManagedState, FirstInstanceOfATypeWins) {
  Control control;
  auto app = control.build(Builder().manage(Settings{"en"}).manage(Settings{"fr"}));
  ASSERT_TRUE(app.has_value());
  AppHandle handle = app->handle();
  EXPECT_EQ(handle.state<Settings>().language, "en");
  EXPECT_FALSE(handle.manage(Settings{"de"}));
  EXPECT_EQ(handle.state<Settings>().language, "en");

  // Passing a shared pointer stores that very object, not a copy, which the address comparisons
  // prove. The second `History` is refused and the first stays.
  auto shared = std::make_shared<History>();
  EXPECT_TRUE(handle.manage(shared));
  EXPECT_EQ(&handle.state<History>(), shared.get());
  EXPECT_FALSE(handle.manage(std::make_shared<History>()));
  EXPECT_EQ(handle.try_state<History>(), shared.get());
}

TEST(ShellManagedState, TryStateOfAnAbsentTypeIsNull) {
  Control control;
  auto app = control.build();
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->handle().try_state<Settings>(), nullptr);
}

class StderrSink : public log::Sink {
 public:
  void write(const log::Record& r) override {
    // The message is printed by length, so it needs no terminating zero.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(r.message.size()), r.message.data());
  }
};

TEST(ShellManagedState, ReadingAnAbsentTypeAbortsNamingIt) {
  Control control;
  auto app = control.build();
  ASSERT_TRUE(app.has_value());
  // The statement runs in a child process and the pattern is matched against its stderr. The sink
  // is therefore installed inside the statement: it carries the abort message to stderr and leaves
  // this process's logging alone.
  EXPECT_DEATH(
      {
        log::install({std::make_shared<StderrSink>()});
        (void)app->handle().state<Settings>();
      },
      "state `noru::shell::.*Settings` is not managed");
}

TEST(ShellApp, SetupRunsOnceOnTheLoopThreadAndExitCodeIsReturned) {
  Control control(Control::Mode::Threaded);
  int runs = 0;
  std::thread::id setup_thread;
  auto app = control.build(Builder().setup([&](AppHandle& app) -> Status {
    ++runs;
    setup_thread = std::this_thread::get_id();
    app.exit(7);
    return {};
  }));
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->run(), 7);
  EXPECT_EQ(runs, 1);
  // `run` makes the calling thread the loop thread, so the hook ran here.
  EXPECT_EQ(setup_thread, std::this_thread::get_id());

  // Capturing starts after the first run, so the list holds what the second call logs.
  LogCapture logs;
  EXPECT_EQ(app->run(), 1);  // once only: the hook does not run again
  EXPECT_EQ(runs, 1);
  EXPECT_THAT(logs.lines(), ElementsAre("ERROR noru::shell App::run called a second time"));
}

TEST(ShellApp, FailedSetupEndsRunWithStatusOne) {
  LogCapture logs;
  Control control(Control::Mode::Threaded);
  auto app = control.build(Builder().setup(
      [](AppHandle&) -> Status { return fail(ErrorKind::Io, "settings folder is a file"); }));
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->run(), 1);
  EXPECT_THAT(logs.lines(),
              ElementsAre("ERROR noru::shell set-up failed: settings folder is a file"));
}

TEST(ShellApp, RunOnMainThreadFromAnotherThread) {
  Control control(Control::Mode::Threaded);
  std::thread::id task_thread;
  std::thread poster;
  auto app = control.build(Builder().setup([&](AppHandle& app) -> Status {
    // The handle is captured by value because the thread may outlive the hook, whose `app` is a
    // reference parameter. `task_thread` and `poster` belong to the test body, which stays alive
    // until the join.
    poster = std::thread([app, &task_thread] {
      auto posted = app.run_on_main_thread([app, &task_thread] {
        task_thread = std::this_thread::get_id();
        app.exit(3);
      });
      EXPECT_TRUE(posted.has_value());
    });
    return {};
  }));
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->run(), 3);
  // The posted task ended `run` with 3, but the posting thread may still be checking its result;
  // destroying it unjoined would terminate the process.
  poster.join();
  EXPECT_EQ(task_thread, std::this_thread::get_id());

  // With the loop over, a task is refused with an error rather than queued and forgotten.
  auto late = app->handle().run_on_main_thread([] {});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, ErrorKind::Unavailable);
}

TEST(ShellApp, ManualModeRunsTheSetupHookWhenTheTestDrivesTheLoop) {
  Control control;
  std::vector<std::string> steps;
  auto app = control.build(Builder().setup([&](AppHandle& app) -> Status {
    steps.push_back("setup");
    EXPECT_TRUE(app.manage(History{2}));
    return {};
  }));
  ASSERT_TRUE(app.has_value());
  AppHandle handle = app->handle();
  ASSERT_TRUE(handle.run_on_main_thread([&] { steps.push_back("task"); }).has_value());
  // Building and posting run nothing yet, so neither the step list nor the state the hook adds is
  // there.
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(handle.try_state<History>(), nullptr);

  // Two steps are counted, the hook and the task. The hook comes first although the task was
  // posted before the loop was driven.
  EXPECT_EQ(control.run_until_idle(), 2u);
  EXPECT_THAT(steps, ElementsAre("setup", "task"));
  EXPECT_EQ(handle.state<History>().entries, 2);
  // An idle loop has not exited; the code appears once `exit` is called.
  EXPECT_EQ(control.exit_code(), std::nullopt);
  handle.exit(0);
  EXPECT_EQ(control.exit_code(), 0);
}

TEST(ShellApp, BuildFailsWhenARuntimeThreadCannotStart) {
  Control control(Control::Mode::Threaded);
  // Makes the next thread start fail, which here is the first one `build` asks for.
  control.threads().fail_next();
  auto app = control.build();
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error().kind, ErrorKind::Unavailable);
  EXPECT_EQ(app.error().message, "could not start the async runtime");
  // Error 11 is EAGAIN on Linux, what thread creation reports when resources run out.
  EXPECT_THAT(app.error().causes, ElementsAre("Resource temporarily unavailable (os error 11)"));
}

TEST(ShellApp, RuntimeThreadsAreNamed) {
  Control control(Control::Mode::Threaded);
  // Two runtime workers and one blocking worker; the timer thread comes on top, giving four
  // requests.
  auto app = control.build(Builder().runtime_threads(2, 1));
  ASSERT_TRUE(app.has_value());
  std::vector<std::string> names;
  for (const auto& request : control.threads().requests()) names.push_back(request.name);
  EXPECT_THAT(names,
              ElementsAre("noru-runtime-0", "noru-runtime-1", "noru-blocking-0", "noru-timers"));

  std::promise<std::string> seen;
  app->handle().runtime().spawn([&] { seen.set_value(current_thread_name()); });
  // Either worker may take the task, so just the common prefix is checked.
  EXPECT_THAT(seen.get_future().get(), ::testing::StartsWith("noru-runtime-"));
}

}  // namespace
}  // namespace noru::shell
