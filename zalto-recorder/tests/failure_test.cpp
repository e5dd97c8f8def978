/*
 * Follows a capture failure from its creation to the user's handler. capture_failure_from_engine
 * fills in the device and the time from the shared record, record_capture_failure latches the
 * first failure there and wakes the device thread through its command channel, and notify_failure
 * passes a failure to the handler on a separate thread. The remaining tests cover the helpers for
 * exception texts, for reading the recording start behind a poisoned lock, and for releasing a
 * stream whose teardown may throw.
 */
#include "capture/engine/failure.h"

#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock/fake_clock.h"
#include "core/thread/test_thread_factory.h"
#include "noru_test/log_capture.h"

namespace zalto::recorder {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

InputDevice usb_mic() {
  return InputDevice{.id = "wasapi:{2}",
                     .name = "USB Mic",
                     .backend = "WASAPI",
                     .is_default = true,
                     .id_is_stable = true};
}

RecorderError failure_of(RecorderErrorKind kind, std::string detail) {
  return RecorderError{kind, {}, std::move(detail), {}};
}

// A session's shared record with the device command channel's receiving end at hand.
struct Session {
  Session() {
    auto [sender, receiver] = make_channel<DeviceCommand>();
    commands = std::move(receiver);
    shared = std::make_shared<CaptureShared>(clock, std::move(sender), clock.now());
  }
  // Empties the channel while counting, so a second call sees only what arrived since the first.
  // Other commands are taken out too, but not counted.
  int latched_wake_ups() {
    int count = 0;
    for (auto got = commands.try_recv(); got.status == RecvStatus::Ready;
         got = commands.try_recv()) {
      if (std::holds_alternative<DeviceCommand::FailureLatched>(got.value->command)) ++count;
    }
    return count;
  }

  // Declared before shared, which is built on this clock, so the clock is destroyed after it.
  noru::FakeClock clock;
  Receiver<DeviceCommand> commands;
  std::shared_ptr<CaptureShared> shared;
};

TEST(CaptureFailureFromEngine, CarriesTheDeviceAndTheTimeIntoTheStream) {
  Session s;
  // A failure can come before the device is known or the stream has started; both fields then stay
  // empty.
  const RecorderError before = capture_failure_from_engine(*s.shared, RecorderErrorKind::NoAudio);
  EXPECT_EQ(before, (RecorderError{RecorderErrorKind::NoAudio, {}, {}, {}}));

  s.shared->device_identity.set(usb_mic());
  s.shared->stream_start.set(s.clock.now());
  s.clock.advance(2'250ms);
  const RecorderError after = capture_failure_from_engine(*s.shared, RecorderErrorKind::Stalled);
  EXPECT_EQ(after.device, usb_mic());
  EXPECT_EQ(after.elapsed, 2'250ms);
  EXPECT_FALSE(after.detail.has_value());
}

// The plain difference would be -1 s. It is clamped, so no error reports a negative time into the
// stream.
TEST(CaptureFailureFromEngine, AStartAfterNowCountsAsZero) {
  Session s;
  s.shared->stream_start.set(s.clock.now() + 1s);
  EXPECT_EQ(capture_failure_from_engine(*s.shared, RecorderErrorKind::Stalled).elapsed, 0ns);
}

TEST(RecordCaptureFailure, TheFirstFailureWinsAndWakesTheDeviceThreadOnce) {
  Session s;
  const RecorderError first = failure_of(RecorderErrorKind::NoAudio, "first");
  EXPECT_EQ(record_capture_failure(*s.shared, first), first);
  // The loser gets the first failure back, not its own, so each caller can report the one that
  // counts.
  EXPECT_EQ(record_capture_failure(*s.shared, failure_of(RecorderErrorKind::Stalled, "second")),
            first);
  EXPECT_EQ(s.latched_wake_ups(), 1);
  EXPECT_EQ(s.shared->failure.get(), first);
}

TEST(RecordCaptureFailure, LatchesWithoutADeviceThread) {
  Session s;
  // Assigning an empty receiver drops the old one, so the wake-up has nowhere to go. The latch
  // must hold all the same.
  s.commands = Receiver<DeviceCommand>();  // the device thread is gone
  const RecorderError first = failure_of(RecorderErrorKind::DeviceLost, "gone");
  EXPECT_EQ(record_capture_failure(*s.shared, first), first);
  EXPECT_EQ(s.shared->failure.get(), first);
}

// Either thread may win, so the test asks only that both see the same failure and that one wake-up
// was sent. A failure stays latched, hence a new session for each of the 50 rounds.
TEST(RecordCaptureFailure, TwoThreadsAtOnceGetTheSameFirstFailure) {
  for (int round = 0; round < 50; ++round) {
    Session s;
    // Holds both threads until the other has arrived, so that the two calls overlap as far as
    // possible.
    std::latch go(2);
    RecorderError seen_a, seen_b;
    std::thread a([&] {
      go.arrive_and_wait();
      seen_a = record_capture_failure(*s.shared, failure_of(RecorderErrorKind::Stalled, "a"));
    });
    std::thread b([&] {
      go.arrive_and_wait();
      seen_b = record_capture_failure(*s.shared, failure_of(RecorderErrorKind::SinkStalled, "b"));
    });
    a.join();
    b.join();
    ASSERT_EQ(seen_a, seen_b);
    ASSERT_EQ(s.shared->failure.get(), seen_a);
    ASSERT_EQ(s.latched_wake_ups(), 1);
  }
}

// Starts real threads and tells the test when a thread's entry has returned, so a test can
// wait for a detached thread without sleeping.
class SignallingFactory final : public noru::ThreadFactory {
 public:
  noru::Result<std::unique_ptr<noru::OsThread>> create(const std::string& name,
                                                       const noru::ThreadOptions& options,
                                                       std::function<void()> entry) override {
    // The promise can be set once and its future taken once, so a factory serves a single thread
    // and a single wait_done. The wrapper keeps a pointer to the factory, which must therefore
    // outlive the thread.
    return noru::default_thread_factory().create(name, options, [this, entry = std::move(entry)] {
      entry();
      done_.set_value();
    });
  }
  void wait_done() { done_.get_future().wait(); }

 private:
  std::promise<void> done_;
};

TEST(NotifyFailure, HandsTheFailureToTheHandlerOnItsOwnThread) {
  SignallingFactory signalling;
  noru::testing::TestThreadFactory threads(signalling);
  std::promise<std::pair<std::string, RecorderError>> called;
  const RecorderError failure = failure_of(RecorderErrorKind::DeviceLost, "gone");
  notify_failure(
      threads,
      [&](RecorderError e) {
        called.set_value({noru::current_thread_name(), std::move(e)});
      },
      failure);
  auto [thread_name, got] = called.get_future().get();
  // The handler has answered, but its thread may still be on its way out and still needs the
  // factory, so the test waits before going on.
  signalling.wait_done();
  EXPECT_EQ(thread_name, "zalto-recorder-notify");
  EXPECT_EQ(got, failure);
  EXPECT_EQ(threads.requests(),
            (std::vector<noru::testing::ThreadRequest>{{"zalto-recorder-notify", std::nullopt}}));
}

// An exception that left the thread's entry function would end the whole process, so it has to be
// caught around the handler.
TEST(NotifyFailure, AThrowingHandlerIsContainedAndLogged) {
  noru::test_support::LogCapture log;
  SignallingFactory threads;
  notify_failure(
      threads, [](RecorderError) { throw std::runtime_error("handler broke"); },
      failure_of(RecorderErrorKind::NoAudio, ""));
  threads.wait_done();
  EXPECT_THAT(log.lines(),
              Contains("ERROR zalto_recorder::capture::engine the failure handler panicked"));
}

TEST(NotifyFailure, WithoutAThreadTheHandlerIsReleasedUncalled) {
  noru::test_support::LogCapture log;
  noru::testing::TestThreadFactory threads;
  threads.fail_next();
  // The handler's copy raises the count to 2. Back at 1, it shows that the handler was destroyed
  // and not kept after the thread failed to start.
  auto witness = std::make_shared<int>(0);
  bool called = false;
  notify_failure(
      threads, [&called, witness](RecorderError) { called = true; },
      failure_of(RecorderErrorKind::NoAudio, ""));
  EXPECT_FALSE(called);
  EXPECT_EQ(witness.use_count(), 1);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0],
              HasSubstr("ERROR zalto_recorder::capture::engine cannot spawn the failure "
                        "notification thread: "));
}

TEST(PanicPayloadText, TextPayloadsAndOthers) {
  // Throws the value and catches it again to get the exception_ptr that a real handler would see.
  // Taking it by value makes a string literal arrive as a const char*.
  auto payload = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return std::current_exception();
    }
  };
  EXPECT_EQ(panic_payload_text(payload(std::runtime_error("boom"))), "boom");
  EXPECT_EQ(panic_payload_text(payload(std::string("owned text"))), "owned text");
  EXPECT_EQ(panic_payload_text(payload("fixed text")), "fixed text");
  EXPECT_EQ(panic_payload_text(payload(42)), "non-string panic payload");
  EXPECT_EQ(panic_payload_text(nullptr), "non-string panic payload");
}

TEST(ReadRecordingSince, RecoversAPoisonedLockWithAWarning) {
  noru::test_support::LogCapture log;
  Session s;
  EXPECT_EQ(read_recording_since(*s.shared), std::nullopt);
  const auto since = s.clock.now();
  // The exception leaves while the lock is held, which poisons it, but the value was written
  // before the throw. The next read must return that value with a warning, neither failing nor
  // answering nullopt.
  EXPECT_THROW(s.shared->recording_since.with(
                   [&](std::optional<noru::Clock::time_point>& value) {
                     value = since;
                     throw std::runtime_error("holder unwinds");
                   },
                   noru::OnPoison::recover()),
               std::runtime_error);
  EXPECT_EQ(read_recording_since(*s.shared), since);
  EXPECT_THAT(log.lines(), Contains("WARN zalto_recorder::capture::engine Recording-start lock "
                                    "was poisoned, recovering"));
}

struct FakeStream {
  explicit FakeStream(bool* dropped, bool throws = false) : dropped(dropped), throws(throws) {}
  // Destructors are noexcept by default, and a throw from one would end the process, so this one
  // opts out. The flag is set first, so a failing teardown still counts as a drop.
  ~FakeStream() noexcept(false) {
    *dropped = true;
    if (throws) throw std::runtime_error("teardown failed");
  }
  bool* dropped;
  bool throws;
};

TEST(ReleaseStream, DropsTheStreamOnceAndLogsTheTime) {
  noru::test_support::LogCapture log;
  noru::FakeClock clock;
  bool dropped = false;
  auto slot = std::make_unique<FakeStream>(&dropped);
  release_stream(slot, clock);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(slot, nullptr);
  // The exact match on the log below also covers this call: a second release line would fail it.
  release_stream(slot, clock);  // an empty slot: nothing to do
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "DEBUG zalto_recorder::capture::engine stream released in 0ns"});
}

// The slot must already be empty when the exception gets out, so a caller that catches it cannot
// release the same stream twice.
TEST(ReleaseStream, ATeardownFaultReachesTheCallerAfterTheRelease) {
  noru::FakeClock clock;
  bool dropped = false;
  auto slot = std::make_unique<FakeStream>(&dropped, true);
  EXPECT_THROW(release_stream(slot, clock), std::runtime_error);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(slot, nullptr);
}

}  // namespace
}  // namespace zalto::recorder
