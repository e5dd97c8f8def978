// The device thread's supervision: the watchdog's checks and the failure report.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/watchdog/supervision.h"
#include "noru_test/log_capture.h"
#include "support/engine_rig.h"

namespace zalto::recorder {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using testing::EngineRig;
using testing::Gate;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RecordingSink;

// The stream starts but the test feeds it no frames, so the bound for the first audio runs out.
TEST(Supervision, ADeviceThatNeverDeliversIsNoAudioOnce) {
  noru::test_support::LogCapture log;
  EngineRig rig;
  auto recorder = rig.open();
  ASSERT_TRUE(recorder);
  rig.drive(2, 50ms, [&] { return rig.failures.called(); });
  rig.backend->wait_released(1);
  ASSERT_TRUE(recorder->close_capture_engine());
  // Counted after the close, so a second report made on the way down would be seen here.
  ASSERT_EQ(rig.failures.seen().size(), 1u);
  const RecorderError failure = rig.failures.seen()[0];
  EXPECT_EQ(failure.kind, RecorderErrorKind::NoAudio);
  EXPECT_EQ(failure.detail, "no audio 10.0 s after the stream started (bound 10.0 s)");
  EXPECT_THAT(log.lines(), Contains(HasSubstr("WARN zalto_recorder::capture::engine recorder "
                                              "failed: USB Mic (WASAPI) ")));
}

TEST(Supervision, ASleepWhileIdleIsOnlyLogged) {
  noru::test_support::LogCapture log;
  EngineRig rig;
  auto recorder = rig.open();
  ASSERT_TRUE(recorder);
  // Audio has arrived once, which keeps the bound for the first audio out of this test.
  rig.backend->stream()->feed_frames(480);
  rig.turn(2, 50ms);
  // The whole 60 s pass in one step. The watchdog takes such a jump between two of its checks for
  // a suspension of the process, not for a silent device.
  rig.turn(2, 60s);
  for (int i = 0; i < 5; ++i) {
    rig.backend->stream()->feed_frames(480);
    rig.turn(2, 50ms);
  }
  rig.turn(2, 0ms);
  EXPECT_THAT(log.lines(), Contains("INFO zalto_recorder::capture::watchdog the process was "
                                    "suspended for 60.0 s while idle (system sleep?)"));
  EXPECT_FALSE(rig.failures.called());
  // The recorder has to remain usable: a recording started after the sleep contains no gap.
  EXPECT_TRUE(recorder->start_capture_recording(std::make_unique<RecordingSink>()));
}

TEST(Supervision, ASleepDuringARecordingIsStalled) {
  EngineRig rig;
  auto recorder = rig.open();
  ASSERT_TRUE(recorder);
  rig.backend->stream()->feed_frames(480);
  // Starting the recording before the jump is the difference from the idle case: the same 60 s now
  // leave a hole in the audio, and that is a failure.
  ASSERT_TRUE(recorder->start_capture_recording(std::make_unique<RecordingSink>()));
  rig.turn(2, 50ms);
  rig.turn(2, 60s);
  rig.drive(2, 50ms, [&] { return rig.failures.called(); });
  const RecorderError failure = rig.failures.seen()[0];
  EXPECT_EQ(failure.kind, RecorderErrorKind::Stalled);
  EXPECT_EQ(failure.detail,
            "the process was suspended for 60.0 s during a recording (system sleep?), so the "
            "audio has a gap (bound 5.0 s)");
  // With the failure latched the stop waits for nothing but the reply: no time needs to pass
  // (driving the clock here could outrun the delivery thread's wake-up and time the stop out).
  auto stopped = recorder->stop_capture_recording();
  ASSERT_TRUE(stopped) << to_string(stopped.error());
  // The stop call itself succeeds. The failure travels in the end reason and is the same error
  // that was reported to the failure handler.
  auto* failed = std::get_if<EndReason::Failed>(&stopped->end_reason.reason);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error, failure);
}

// The failure is latched before the tick moves on: a stop that reads the tick after the
// watchdog did must find it latched, not a clean gap. The stop's own check latches the same.
TEST(Supervision, ASuspensionIsLatchedByTheCheckThatFindsIt) {
  // The two passes stand for the two callers: the watchdog, which moves the tick on, and the stop,
  // which leaves it alone.
  for (const bool update_tick : {true, false}) {
    noru::FakeClock clock;
    auto [device_tx, device_rx] = make_channel<DeviceCommand>();
    const noru::Clock::time_point epoch = clock.now();
    CaptureShared shared(clock, device_tx, epoch);
    // Marks a recording as running since the epoch without starting an engine.
    shared.recording_since.with([&](auto& since) { since = epoch; }, noru::OnPoison::recover());
    clock.advance(60s);
    // No other thread runs here, so a failure found afterwards was latched inside this call. The
    // gap of 60 s is well over the bound of 5 s.
    const Suspension found = check_suspension(shared, epoch, 5s, update_tick);
    EXPECT_TRUE(found.into_recording);
    const auto latched = shared.failure.get();
    ASSERT_TRUE(latched) << update_tick;
    EXPECT_EQ(latched->kind, RecorderErrorKind::Stalled);
    EXPECT_EQ(latched->detail,
              "the process was suspended for 60.0 s during a recording (system sleep?), so the "
              "audio has a gap (bound 5.0 s)");
  }
}

TEST(Supervision, AnIdleGapInCallbacksIsLoggedThenClosed) {
  noru::test_support::LogCapture log;
  EngineRig rig;
  auto recorder = rig.open();
  ASSERT_TRUE(recorder);
  rig.backend->stream()->feed_frames(480);
  // Time moves in small steps here, so the process does not look suspended; the callbacks alone
  // are missing. The watchdog logs this once 5 s have passed, and the loop goes on to 6 s.
  rig.drive(2, 50ms, [&] { return rig.clock.now() - rig.epoch >= 6s; });
  // The next callback ends the gap. The log texts are matched up to the first digit because the
  // exact fraction depends on when the checks fall.
  rig.backend->stream()->feed_frames(480);
  rig.turn(2, 50ms);
  rig.turn(2, 50ms);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("DEBUG zalto_recorder::capture::watchdog no audio "
                                              "callbacks for 5.")));
  EXPECT_THAT(log.lines(), Contains(HasSubstr("while idle (system sleep?); not a failure unless it "
                                              "lasts into a recording")));
  EXPECT_THAT(log.lines(), Contains(HasSubstr("DEBUG zalto_recorder::capture::watchdog audio "
                                              "callbacks resumed after 6.")));
  EXPECT_FALSE(rig.failures.called());
}

// One callback arrives and then silence, with the clock moving in steps of 50 ms. The detail
// therefore counts the callbacks and gives the 5.0 s bound instead of speaking of a suspension.
TEST(Supervision, ACallbackGapDuringARecordingIsStalled) {
  EngineRig rig;
  auto recorder = rig.open();
  ASSERT_TRUE(recorder);
  rig.backend->stream()->feed_frames(480);
  ASSERT_TRUE(recorder->start_capture_recording(std::make_unique<RecordingSink>()));
  rig.drive(2, 50ms, [&] { return rig.failures.called(); });
  const RecorderError failure = rig.failures.seen()[0];
  EXPECT_EQ(failure.kind, RecorderErrorKind::Stalled);
  EXPECT_THAT(*failure.detail, HasSubstr("during a recording, after 1 callbacks (bound 5.0 s)"));
}

TEST(Supervision, ABlockedSinkIsSinkStalled) {
  EngineRig rig;
  // Raised above the sink's bound of 10 s; otherwise the missing callbacks would be reported as
  // Stalled first. It is set before the open.
  rig.bounds.stall_timeout = 60s;  // the producer is silent meanwhile
  auto recorder = rig.open({.frames_per_chunk = 480});
  ASSERT_TRUE(recorder);
  auto gate = rig.start_blocked_recording(*recorder);
  rig.drive(1, 50ms, [&] { return rig.failures.called(); });
  const RecorderError failure = rig.failures.seen()[0];
  EXPECT_EQ(failure.kind, RecorderErrorKind::SinkStalled);
  EXPECT_THAT(*failure.detail, HasSubstr("(bound 10.0 s)"));
  // Opened after the checks, since letting the sink go on earlier would end the stall under test.
  gate->open();
}

TEST(Supervision, OnlyTheFirstStreamErrorIsReported) {
  noru::test_support::LogCapture log;
  EngineRig rig;
  auto recorder = rig.open();
  ASSERT_TRUE(recorder);
  auto& stream = *rig.backend->stream();
  stream.feed_frames(480);
  stream.report(RecorderBackendError{"Failed to get next packet: the endpoint is gone",
                                     RecorderBackendErrorKind::StreamInvalidated});
  // A second error right behind the first. It must neither replace the reported kind nor appear in
  // the log.
  stream.report(RecorderBackendError{"busy", RecorderBackendErrorKind::DeviceBusy});
  rig.drive(2, 50ms, [&] { return rig.failures.called(); });
  rig.backend->wait_released(1);
  ASSERT_TRUE(recorder->close_capture_engine());
  // The report count and the missing log line mean something once no thread is left that could
  // still add to them.
  rig.threads.wait_all_ended();
  ASSERT_EQ(rig.failures.seen().size(), 1u);
  EXPECT_EQ(rig.failures.seen()[0].kind, RecorderErrorKind::StreamInvalidated);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("WARN zalto_recorder::capture::engine recorder "
                                              "failed: ")));
  EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("busy"))));
}

// The stream itself reports nothing here; the error comes from the back end's check. DeviceChanged
// is reported as StreamInvalidated, the kind a lost stream gets as well.
TEST(Supervision, AFailingCheckIsAFailureToo) {
  testing::FakeBackendOptions options;
  options.check_error =
      RecorderBackendError{"device lost", RecorderBackendErrorKind::DeviceChanged};
  EngineRig rig(options);
  auto recorder = rig.open();
  ASSERT_TRUE(recorder);
  rig.drive(2, 50ms, [&] { return rig.failures.called(); });
  EXPECT_EQ(rig.failures.seen()[0].kind, RecorderErrorKind::StreamInvalidated);
}

TEST(Supervision, AFaultOnTheDeviceThreadIsProcessingAndReleasesTheStream) {
  noru::test_support::LogCapture log;
  testing::FakeBackendOptions options;
  // The check throws instead of returning an error. The exception must not leave the device
  // thread: it becomes a Processing failure that carries its text and is logged as ERROR, where
  // the device failures above are logged as WARN.
  options.check_throws = true;
  EngineRig rig(options);
  auto recorder = rig.open();
  ASSERT_TRUE(recorder);
  rig.drive(2, 50ms, [&] { return rig.failures.called(); });
  // The stream has to be released even though the thread was ended by an exception.
  rig.backend->wait_released(1);
  const RecorderError failure = rig.failures.seen()[0];
  EXPECT_EQ(failure.kind, RecorderErrorKind::Processing);
  EXPECT_EQ(failure.detail, "the device thread panicked: check went wrong");
  EXPECT_THAT(log.lines(), Contains(HasSubstr("ERROR zalto_recorder::capture::engine recorder "
                                              "failed: ")));
  // The device thread has ended: close finds the stream released.
  EXPECT_TRUE(recorder->close_capture_engine());
}

}  // namespace
}  // namespace zalto::recorder
