/*
 * Tests how an event travels from `emit` to listeners and windows. Windows are served through a
 * `WindowDelivery` while the caller waits for the result; listeners are queued and run later. Most
 * tests pump that queue by hand, so they can check that nothing has run yet, while the last one
 * delivers on another thread. An emission that fails is neither recorded by the control nor passed
 * to listeners.
 */
#include "shell/emitter.h"

#include <future>
#include <mutex>
#include <stdexcept>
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
using testing::EmittedEvent;

// Builds in `SetUp` because ASSERT cannot be used in a constructor; if it fails, the test body is
// skipped and `app_` is not touched. `control_` is declared first so that it outlives the app.
class ShellManualEmitter : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = control_.build();
    ASSERT_TRUE(built.has_value());
    app_.emplace(std::move(*built));
  }
  Emitter& emitter() { return app_->handle().emitter(); }

  Control control_;
  std::optional<App> app_;
};

// An emission to all is recorded without a target, one through `emit_to` with the window's label.
TEST_F(ShellManualEmitter, RecordsEveryEmissionWithItsTarget) {
  ASSERT_TRUE(emitter().emit("history-updated", R"({"id":1})").has_value());
  ASSERT_TRUE(emitter().emit_to("overlay", "show-overlay", R"("recording")").has_value());
  EXPECT_THAT(control_.emitted(),
              ElementsAre(EmittedEvent{"history-updated", std::nullopt, R"({"id":1})"},
                          EmittedEvent{"show-overlay", "overlay", R"("recording")"}));
}

// Events go out one at a time, each to its listeners in the order they registered: a:1, b:1, then
// a:2. What `emit_to` sends is for a window, so "window only" does not turn up here.
TEST_F(ShellManualEmitter, ListenersRunLaterInEmissionOrder) {
  std::vector<std::string> seen;
  emitter().listen("level", [&](const Event& e) { seen.push_back("a:" + e.payload); });
  emitter().listen("level", [&](const Event& e) { seen.push_back("b:" + e.payload); });
  emitter().listen("other", [&](const Event& e) { seen.push_back("other:" + e.payload); });
  for (const char* payload : {"1", "2", "3"})
    ASSERT_TRUE(emitter().emit("level", payload).has_value());
  ASSERT_TRUE(emitter().emit_to("main", "level", "window only").has_value());
  EXPECT_TRUE(seen.empty());  // never on the emitting thread's stack

  control_.run_until_idle();
  EXPECT_THAT(seen, ElementsAre("a:1", "b:1", "a:2", "b:2", "a:3", "b:3"));
}

// The second event is already queued when the listener leaves, so registration has to be checked
// again at delivery.
TEST_F(ShellManualEmitter, UnlistenStopsEventsNotYetDelivered) {
  int calls = 0;
  const ListenerId id = emitter().listen("tick", [&](const Event&) { ++calls; });
  ASSERT_TRUE(emitter().emit("tick", "1").has_value());
  control_.run_until_idle();
  ASSERT_TRUE(emitter().emit("tick", "2").has_value());
  emitter().unlisten(id);
  control_.run_until_idle();
  EXPECT_EQ(calls, 1);
}

// The counterpart to the test above: "early" is still waiting when the listener joins, yet must
// not reach it. A listener gets an event only if it was registered both at emission and at
// delivery.
TEST_F(ShellManualEmitter, ListenerAddedAfterAnEmissionDoesNotGetIt) {
  ASSERT_TRUE(emitter().emit("tick", "early").has_value());
  std::vector<std::string> seen;
  emitter().listen("tick", [&](const Event& e) { seen.push_back(e.payload); });
  ASSERT_TRUE(emitter().emit("tick", "late").has_value());
  control_.run_until_idle();
  EXPECT_THAT(seen, ElementsAre("late"));
}

// The injected failure is used up by one emission. A count of 1 and not 2 proves that the failed
// event was not queued for later.
TEST_F(ShellManualEmitter, InjectedFailureIsReturnedAndNothingIsDelivered) {
  int calls = 0;
  emitter().listen("tick", [&](const Event&) { ++calls; });
  control_.fail_next_emit(Error{ErrorKind::Io, "window delivery failed"});
  auto failed = emitter().emit("tick", "1");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ErrorKind::Io);
  EXPECT_EQ(failed.error().message, "window delivery failed");

  ASSERT_TRUE(emitter().emit("tick", "2").has_value());
  control_.run_until_idle();
  EXPECT_EQ(calls, 1);
  EXPECT_THAT(control_.emitted(), ElementsAre(EmittedEvent{"tick", std::nullopt, "2"}));
}

// The throwing listener registers first, so the second runs only if the exception is caught per
// listener and not around the whole delivery.
TEST_F(ShellManualEmitter, ThrowingListenerIsLoggedAndTheNextStillRuns) {
  LogCapture logs;
  emitter().listen("tick", [](const Event&) { throw std::runtime_error("bad payload"); });
  int calls = 0;
  emitter().listen("tick", [&](const Event&) { ++calls; });
  ASSERT_TRUE(emitter().emit("tick", "1").has_value());
  control_.run_until_idle();
  EXPECT_EQ(calls, 1);
  EXPECT_THAT(logs.lines(),
              ElementsAre("ERROR noru::shell::emitter listener of `tick` panicked: bad payload"));
}

// Notes each delivery before deciding its result, so failed attempts are listed too. "*" stands
// for an emission without a label.
class RecordingWindows : public WindowDelivery {
 public:
  Status deliver(const std::optional<std::string>& label, const Event& event) override {
    delivered.push_back(label.value_or("*") + " " + event.name);
    if (label == "gone") return fail(ErrorKind::NotFound, "no window `gone`");
    return {};
  }
  std::vector<std::string> delivered;
};

// The attempt on "gone" appears in `delivered` but not in `emitted()`, which keeps successful
// emissions only.
TEST(ShellEmitter, WindowDeliveryFailureReachesTheCaller) {
  Control control;
  auto windows = std::make_shared<RecordingWindows>();
  auto app = control.build(Builder().window_delivery(windows));
  ASSERT_TRUE(app.has_value());
  Emitter& emitter = app->handle().emitter();
  EXPECT_TRUE(emitter.emit("a", "1").has_value());
  auto failed = emitter.emit_to("gone", "b", "2");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ErrorKind::NotFound);
  EXPECT_THAT(windows->delivered, ElementsAre("* a", "gone b"));
  EXPECT_THAT(control.emitted(), ElementsAre(EmittedEvent{"a", std::nullopt, "1"}));
}

// A space, a dot, a non-ASCII letter and a newline are refused, while colons, slashes, hyphens,
// underscores and digits pass. `delivered` holds just the good names, so the check comes before
// the windows are reached.
TEST(ShellEmitter, RefusesAnIllegalNameBeforeAnyDelivery) {
  Control control;
  auto windows = std::make_shared<RecordingWindows>();
  auto app = control.build(Builder().window_delivery(windows));
  ASSERT_TRUE(app.has_value());
  Emitter& emitter = app->handle().emitter();
  int calls = 0;
  for (const char* bad : {"notices changed", "notice.added", "état", "a\nb"})
    emitter.listen(bad, [&](const Event&) { ++calls; });

  for (const char* bad : {"notices changed", "notice.added", "état", "a\nb"}) {
    SCOPED_TRACE(bad);
    for (auto sent : {emitter.emit(bad, "1"), emitter.emit_to("main", bad, "1")}) {
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error().kind, ErrorKind::InvalidInput);
    }
  }
  for (const char* good : {"log://log", "noru://updater-progress", "Mic_Level-2"})
    EXPECT_TRUE(emitter.emit(good, "1").has_value()) << good;
  control.run_until_idle();
  EXPECT_EQ(calls, 0);
  EXPECT_THAT(windows->delivered,
              ElementsAre("* log://log", "* noru://updater-progress", "* Mic_Level-2"));
}

// A component that emits while holding its own, non-recursive lock, as the notice store does.
class NoticeStore {
 public:
  explicit NoticeStore(Emitter& emitter) : emitter_(emitter) {}
  // The notice is stored before the event goes out, so a listener that asks for the count finds at
  // least its own notice.
  Status add(std::string notice) {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back(notice);
    return emitter_.emit("notice-added", "\"" + notice + "\"");
  }
  // Takes the lock that `add` holds while emitting. If `emit` ran listeners on the caller's stack,
  // a listener calling this would lock the mutex twice on one thread.
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_.size();
  }

 private:
  Emitter& emitter_;
  std::mutex mutex_;
  std::vector<std::string> notices_;
};

TEST(ShellEmitter, ListenerMayReenterTheEmitterOnAnotherThread) {
  Control control(Control::Mode::Threaded);
  auto app = control.build();
  ASSERT_TRUE(app.has_value());
  Emitter& emitter = app->handle().emitter();
  NoticeStore store(emitter);

  struct Seen {
    std::thread::id thread;
    std::size_t count;
    std::string payload;
  };
  std::vector<Seen> seen;
  std::promise<void> done;
  // `seen` needs no lock: the delivering thread writes it, and the test reads it only after the
  // promise is fulfilled.
  emitter.listen("notice-added", [&](const Event& e) {
    seen.push_back({std::this_thread::get_id(), store.count(), e.payload});
    if (seen.size() == 2) done.set_value();
  });
  ASSERT_TRUE(store.add("first").has_value());
  ASSERT_TRUE(store.add("second").has_value());
  done.get_future().wait();

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].thread, std::this_thread::get_id());
  EXPECT_EQ(seen[0].payload, "\"first\"");
  EXPECT_EQ(seen[1].payload, "\"second\"");
  // The second `add` may finish before the first event is delivered, so the count can be 1 or 2.
  EXPECT_GE(seen[0].count, 1u);
}

}  // namespace
}  // namespace noru::shell
