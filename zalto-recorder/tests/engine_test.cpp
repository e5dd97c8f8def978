// Opening a session, the recorder handle, stop and close.

#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/engine/epoch.h"
#include "noru_test/log_capture.h"
#include "support/engine_rig.h"
#include "zalto_recorder/fft_converter.h"

namespace zalto::recorder {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::EngineRig;
using testing::FakeBackendOptions;
using testing::Gate;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::RecordingSink;

// The accepted range for sample_rate includes both ends, so 999 and 768001 each miss it by one.
// The row with both fields at 0 pins the order of the checks: it expects the sample_rate message,
// not the frames_per_chunk one.
TEST(OpenCaptureEngine, RefusesABadConfigurationBeforeAnyThread) {
  const struct {
    RecorderConfig config;
    std::string detail;
  } cases[] = {
      {{.sample_rate = 999}, "sample_rate 999 Hz is outside 1000..=768000 Hz"},
      {{.sample_rate = 768001}, "sample_rate 768001 Hz is outside 1000..=768000 Hz"},
      {{.frames_per_chunk = 0, .sample_rate = 0}, "sample_rate 0 Hz is outside 1000..=768000 Hz"},
      {{.frames_per_chunk = 0}, "frames_per_chunk must be at least 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    EngineRig rig;
    auto opened = rig.open(c.config);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, RecorderErrorKind::UnsupportedFormat);
    EXPECT_EQ(opened.error().detail, c.detail);
    // Each case has its own rig, so an empty list here means this very open asked for neither the
    // device thread nor the delivery thread.
    EXPECT_THAT(rig.threads.names(), IsEmpty());
  }
}

TEST(OpenCaptureEngine, OpensOnTwoNamedThreadsAndLogsTheShape) {
  noru::test_support::LogCapture log;
  // These are the two ends of the accepted range, next to the refused 999 and 768001.
  for (std::uint32_t rate : {1000u, 768000u}) {
    EngineRig rig;
    auto opened = rig.open({.sample_rate = rate});
    ASSERT_TRUE(opened.has_value()) << to_string(opened.error());
  }
  EngineRig rig;
  // The log line names two shapes, the device's own 48000 Hz stereo and the 16000 Hz mono that is
  // delivered. No chunk size is set, so the 160 frames, 10 ms at 16000 Hz, come from the default.
  auto opened = rig.open({.sample_rate = 16000, .channel = {1, 0}});
  ASSERT_TRUE(opened.has_value());
  EXPECT_THAT(rig.threads.names(), ElementsAre("zalto-recorder-device", "zalto-recorder-delivery"));
  EXPECT_THAT(log.lines(),
              Contains("INFO zalto_recorder::capture::engine opened USB Mic (WASAPI) in 0 ms at "
                       "48000 Hz, 2 ch; delivering 16000 Hz, 1 ch, 160-frame chunks"));
}

TEST(OpenCaptureEngine, APlatformRefusalIsReturnedAndLogged) {
  noru::test_support::LogCapture log;
  FakeBackendOptions options;
  options.open_error =
      RecorderBackendError{"No input device found", RecorderBackendErrorKind::DeviceUnavailable};
  EngineRig rig(options);
  auto opened = rig.open();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, RecorderErrorKind::DeviceUnavailable);
  EXPECT_THAT(log.lines(),
              Contains(HasSubstr("WARN zalto_recorder::capture::engine open failed: ")));
  // The caller already holds this error as the return value of the open, so the failure handler
  // must not report it a second time.
  EXPECT_FALSE(rig.failures.called());
}

// An exception in the platform's open ends the device thread before it has an answer. Nothing
// moves the rig's clock here, so the opener has to learn of the thread's exit directly and cannot
// lean on the 10 s timeout.
TEST(OpenCaptureEngine, AFaultDuringOpenIsProcessing) {
  FakeBackendOptions options;
  options.open_throws = true;
  EngineRig rig(options);
  auto opened = rig.open();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, RecorderErrorKind::Processing);
  EXPECT_EQ(opened.error().detail, "the device thread exited during open");
}

TEST(OpenCaptureEngine, ALateOpenTimesOutAndIsReleasedWhenItCompletes) {
  noru::test_support::LogCapture log;
  FakeBackendOptions options;
  options.open_gate = std::make_shared<Gate>();
  EngineRig rig(options);
  // The open blocks until the gate lifts or its time runs out, so it runs on another thread while
  // this one moves the clock.
  auto opening = std::async(std::launch::async, [&] { return rig.open(); });
  rig.turn(1, 10s);
  auto opened = opening.get();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, RecorderErrorKind::OpenTimedOut);
  EXPECT_EQ(opened.error().detail, "no result within 10.0 s");
  EXPECT_THAT(log.lines(), Contains(HasSubstr("; the opening thread is detached and will release "
                                              "the stream if the platform call ever completes")));

  // Only now does the platform call finish, with no opener left to take the stream, so the device
  // thread has to release it. Both waits come before the log is read, because the warning is
  // written on that thread and might not be there yet.
  options.open_gate->open();
  rig.backend->wait_released(1);
  rig.threads.wait_all_ended();
  EXPECT_THAT(log.lines(), Contains("WARN zalto_recorder::capture::engine the platform finished "
                                    "opening a stream after open timed out; releasing it"));
  EXPECT_FALSE(rig.failures.called());
}

// The delivery thread is up while the platform still opens, so its start-up is not on the way
// to the first chunk.
TEST(OpenCaptureEngine, StartsTheDeliveryThreadBesideTheOpen) {
  FakeBackendOptions options;
  options.open_gate = std::make_shared<Gate>();
  EngineRig rig(options);
  auto opening = std::async(std::launch::async, [&] { return rig.open(); });
  rig.settle(1, [] { return false; });  // the opener waits for the platform
  EXPECT_THAT(rig.threads.names(), ElementsAre("zalto-recorder-device", "zalto-recorder-delivery"));
  options.open_gate->open();
  auto opened = opening.get();
  ASSERT_TRUE(opened);
  // Recording on the result shows that the delivery thread, started while the platform was still
  // busy, ends up joined to a working session.
  EXPECT_TRUE(opened->start_capture_recording(std::make_unique<RecordingSink>()));
}

// Refuses each thread in turn. Without a device thread there is no stream and no release is
// expected. Without a delivery thread the device thread may already have opened a stream, and then
// exactly one release must follow.
TEST(OpenCaptureEngine, AThreadThatCannotStartFailsTheOpen) {
  for (const char* refused : {"zalto-recorder-device", "zalto-recorder-delivery"}) {
    SCOPED_TRACE(refused);
    EngineRig rig;
    rig.threads.refuse(refused);
    auto opened = rig.open();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, RecorderErrorKind::Backend);
    EXPECT_EQ(opened.error().detail, "cannot spawn a thread: no more threads");
    // The release count is read only after all threads have ended, since a device thread still
    // running could release its stream after the check.
    rig.threads.wait_all_ended();
    // A stream that was opened is released by the device thread itself.
    EXPECT_EQ(rig.backend->streams_released(), rig.backend->stream() ? 1 : 0);
  }
}

TEST(OpenCaptureEngine, TwoSessionsAreIndependent) {
  // Both sessions share one rig, and so one backend and one thread factory. Closing the first must
  // not stop the second from recording.
  EngineRig rig;
  auto first = rig.open();
  auto second = rig.open();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->close_capture_engine());
  EXPECT_TRUE(second->start_capture_recording(std::make_unique<RecordingSink>()));
}

// The environment's designs outlive a session: the next open at the same rates reuses the
// resampler's, and a session at other rates adds its own.
TEST(OpenCaptureEngine, SessionsShareTheKeptConverterDesign) {
  EngineRig rig;  // 48 kHz
  auto environment = rig.environment();
  // A set of designs made for this test lets the size checks below count from zero.
  environment.converter_designs = std::make_shared<ConverterDesigns>();
  // The first pass adds the design for 48000 to 16000 Hz and the second finds it there, so the
  // size is 1 both times, even though the first session was closed in between.
  for (int session = 0; session < 2; ++session) {
    auto recorder = open_capture_engine({.sample_rate = 16000}, {}, environment);
    ASSERT_TRUE(recorder);
    EXPECT_EQ(environment.converter_designs->size(), 1u);
    ASSERT_TRUE(recorder->close_capture_engine());
  }
  // 48000 to 8000 Hz is a new pair of rates, so the size goes to 2. The earlier design is kept,
  // not replaced.
  auto other = open_capture_engine({.sample_rate = 8000}, {}, environment);
  ASSERT_TRUE(other);
  EXPECT_EQ(environment.converter_designs->size(), 2u);
}

TEST(ProcessEpoch, TheFirstInstantIsKept) {
  noru::FakeClock clock;
  EpochCell cell;
  const auto first = cell.get(clock);
  // A cell that read the clock on each call would now answer 5 s later than the first time.
  clock.advance(5s);
  EXPECT_EQ(cell.get(clock), first);
}

TEST(ProcessEpoch, IsOncePerProcess) {
  // The block runs in a child process and reports through its exit code, 0 when both calls agree
  // and the epoch is not later than the present time.
  EXPECT_EXIT(
      {
        const auto first = process_epoch();
        const auto second = process_epoch();
        std::exit(first == second && first <= noru::system_clock().now() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StartCaptureRecording, ARunningRecordingRefusesASecondStartAndGivesTheSinkBack) {
  EngineRig rig;
  auto recorder = rig.open();
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(recorder->start_capture_recording(std::make_unique<RecordingSink>()));
  auto sink = std::make_unique<RecordingSink>();
  // The sink is moved into the call, so its address is noted first. Comparing it later shows that
  // the refusal hands back the same object and ownership returns to the caller.
  AudioSink* raw = sink.get();
  auto again = recorder->start_capture_recording(std::move(sink));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().error.kind, RecorderErrorKind::AlreadyRecording);
  EXPECT_EQ(again.error().sink.get(), raw);
}

TEST(StartCaptureRecording, PausesAndResumesTheStreamWhenAsked) {
  EngineRig rig;
  auto recorder = rig.open({.pause_when_idle = true});
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(recorder->start_capture_recording(std::make_unique<RecordingSink>()));
  ASSERT_TRUE(rig.stop_with_pulses(*recorder));
  ASSERT_TRUE(recorder->close_capture_engine());
  // The match is exact: starting activates the stream once, stopping pauses it once, and closing
  // an engine that is already idle adds no third call.
  EXPECT_THAT(rig.backend->stream()->set_active_calls(), ElementsAre(true, false));
}

TEST(StartCaptureRecording, ASilentlyDeniedPermissionIsLatched) {
  FakeBackendOptions options;
  options.permission_denial_is_silent = true;
  EngineRig rig(options);
  auto recorder = rig.open();
  ASSERT_TRUE(recorder);
  // The permission changes after the open, so the open succeeds and the denial has to be found by
  // the start.
  rig.backend->set_permission(MicrophonePermission::Denied);
  auto started = recorder->start_capture_recording(std::make_unique<RecordingSink>());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().error.kind, RecorderErrorKind::PermissionDenied);
  EXPECT_NE(started.error().sink, nullptr);
  // The start returns its error directly, while the handler may hear of it later, so the clock is
  // driven until it has been called. Comparing the whole errors shows that one latched failure
  // reached both places.
  rig.drive(2, 50ms, [&] { return rig.failures.called(); });
  EXPECT_EQ(rig.failures.seen()[0], started.error().error);
}

TEST(StopCaptureRecording, WithoutARecordingIsNotRecording) {
  EngineRig rig;
  auto recorder = rig.open();
  ASSERT_TRUE(recorder);
  auto stopped = recorder->stop_capture_recording();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, RecorderErrorKind::NotRecording);
  EXPECT_EQ(to_string(stopped.error()), "there is no recording to stop");
}

TEST(StopCaptureRecording, ABlockedSinkTimesOutAsSinkStalledAndStaysLatched) {
  EngineRig rig;
  rig.bounds.stall_timeout = 60s;  // the producer's silence meanwhile is not the point here
  auto recorder = rig.open({.frames_per_chunk = 480});
  ASSERT_TRUE(recorder);
  auto gate = rig.start_blocked_recording(*recorder);

  auto stopping =
      std::async(std::launch::async, [&] { return recorder->stop_capture_recording(); });
  // Stop gives up after 5.0 s, which is about fifty steps of 100 ms. Stepping until the future is
  // ready avoids relying on an exact count.
  rig.drive(2, 100ms, [&] { return stopping.wait_for(0s) == std::future_status::ready; });
  auto stopped = stopping.get();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, RecorderErrorKind::SinkStalled);
  EXPECT_EQ(stopped.error().detail, "stop did not complete within 5.0 s");

  // The failure outlives the stop that found it: a new start is refused with the very same error,
  // not with AlreadyRecording.
  auto next = recorder->start_capture_recording(std::make_unique<RecordingSink>());
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().error, stopped.error());
  // The delivery thread is still blocked in the sink. Without this the recorder's destructor would
  // wait for that thread on a clock that nobody moves any more.
  gate->open();
}

TEST(StopCaptureRecording, ATimeoutAfterAnotherFailureLosesTheRecording) {
  noru::test_support::LogCapture log;
  EngineRig rig;
  rig.bounds.stall_timeout = 60s;
  auto recorder = rig.open({.frames_per_chunk = 480});
  ASSERT_TRUE(recorder);
  auto gate = rig.start_blocked_recording(*recorder);
  // This report comes before the stop, so StreamInvalidated is latched first and the later timeout
  // cannot replace it. The stop returns the first failure, and the timeout that cost the recording
  // appears only in the log.
  rig.backend->stream()->report(
      RecorderBackendError{"the endpoint is gone", RecorderBackendErrorKind::StreamInvalidated});

  auto stopping =
      std::async(std::launch::async, [&] { return recorder->stop_capture_recording(); });
  rig.drive(2, 100ms, [&] { return stopping.wait_for(0s) == std::future_status::ready; });
  auto stopped = stopping.get();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, RecorderErrorKind::StreamInvalidated);
  EXPECT_THAT(log.lines(), Contains(::testing::AllOf(
                               HasSubstr("ERROR zalto_recorder::capture::engine recording lost: "),
                               HasSubstr("stop did not complete within 5.0 s"))));
  gate->open();
}

TEST(StopCaptureRecording, AWatchdogSinkStalledReturnsAtOnce) {
  EngineRig rig;
  // The drive below runs past 10 s with no new frames, so a shorter limit could latch a stalled
  // stream before the stalled sink.
  rig.bounds.stall_timeout = 60s;
  auto recorder = rig.open({.frames_per_chunk = 480});
  ASSERT_TRUE(recorder);
  auto gate = rig.start_blocked_recording(*recorder);
  rig.drive(1, 50ms, [&] { return rig.failures.called(); });
  // A stop that still waited out its 5.0 s would hang here, as the clock stands still. It has to
  // notice the latched failure and return that.
  auto stopped = recorder->stop_capture_recording();  // no time passes
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, RecorderErrorKind::SinkStalled);
  // The text is matched only up to the decimal point, because the clock moves in 50 ms steps and
  // the watchdog may notice a little after 10 s.
  EXPECT_THAT(*stopped.error().detail, HasSubstr("the delivery thread made no progress for 10."));
  gate->open();
}

TEST(StopCaptureRecording, FromInsideTheSinkIsRefusedAndTheRecordingGoesOn) {
  noru::test_support::LogCapture log;
  EngineRig rig;
  auto recorder = rig.open({.frames_per_chunk = 480});
  ASSERT_TRUE(recorder);
  auto sink = std::make_unique<RecordingSink>();
  std::promise<RecorderResult<StopReply>> from_sink;
  sink->inside = [&](std::size_t n) {
    // Two chunks will arrive, but a promise takes a value only once, so just one of them may make
    // the call.
    if (n == 1) from_sink.set_value(recorder->stop_capture_recording());
  };
  ASSERT_TRUE(recorder->start_capture_recording(std::move(sink)));
  auto refusal = from_sink.get_future();
  // 960 frames fill two chunks of 480: one during which the stop is refused, and one to show that
  // delivery goes on afterwards.
  rig.backend->stream()->feed_frames(960);
  rig.nudge([&] { return refusal.wait_for(0s) == std::future_status::ready; });
  auto refused = refusal.get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, RecorderErrorKind::StopFromSink);
  EXPECT_THAT(log.lines(), Contains("WARN zalto_recorder::capture::engine stop called from inside "
                                    "the sink; the recording continues"));
  auto stopped = rig.stop_with_pulses(*recorder);
  ASSERT_TRUE(stopped);
  // Both chunks are in the sink that the later stop returns, so the refused stop neither ended the
  // recording nor cost it any audio.
  EXPECT_EQ(dynamic_cast<RecordingSink&>(*stopped->sink).chunks().size(), 2u);
}

TEST(CloseCaptureEngine, APlatformThatKeepsTheStreamTimesOutOnceThenCloseDoesNothing) {
  noru::test_support::LogCapture log;
  FakeBackendOptions options;
  options.release_gate = std::make_shared<Gate>();
  EngineRig rig(options);
  auto recorder = rig.open();
  ASSERT_TRUE(recorder);
  auto closing = std::async(std::launch::async, [&] { return recorder->close_capture_engine(); });
  // Five steps of 1 s reach the 5.0 s limit for the release.
  rig.drive(1, 1s, [&] { return closing.wait_for(0s) == std::future_status::ready; });
  auto closed = closing.get();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().kind, RecorderErrorKind::CloseTimedOut);
  EXPECT_EQ(closed.error().detail, "the platform did not release the stream within 5.0 s");
  EXPECT_THAT(log.lines(), Contains(HasSubstr("; the device thread is detached and the stream may "
                                              "stay open until the process exits")));
  // The first close has used up the engine even though it failed. The second has nothing left to
  // wait for, and must succeed without the clock moving.
  EXPECT_TRUE(recorder->close_capture_engine());
  options.release_gate->open();
}

TEST(CloseCaptureEngine, ASinkThatNeverReturnsLeavesTheDeliveryThreadDetached) {
  noru::test_support::LogCapture log;
  EngineRig rig;
  auto recorder = rig.open({.frames_per_chunk = 480});
  ASSERT_TRUE(recorder);
  auto gate = rig.start_blocked_recording(*recorder);
  auto closing = std::async(std::launch::async, [&] { return recorder->close_capture_engine(); });
  // Then the closer's wait for the delivery thread is the only one on the clock.
  rig.threads.wait_ended("zalto-recorder-device");
  rig.drive(1, 100ms, [&] { return closing.wait_for(0s) == std::future_status::ready; });
  // Close still succeeds: the device thread has ended by now, and a sink that does not return is
  // only worth a warning.
  EXPECT_TRUE(closing.get());
  EXPECT_THAT(log.lines(), Contains("WARN zalto_recorder::capture::engine the delivery thread is "
                                    "still inside the sink; it is detached"));
  gate->open();
}

TEST(CloseCaptureEngine, FromInsideTheSinkReturnsWithoutWaitingForDelivery) {
  noru::test_support::LogCapture log;
  EngineRig rig;
  auto recorder = rig.open({.frames_per_chunk = 480});
  ASSERT_TRUE(recorder);
  auto sink = std::make_unique<RecordingSink>();
  std::promise<RecorderResult<void>> from_sink;
  // This runs on the delivery thread, so a close that waited for that thread would wait for itself
  // and never return.
  sink->inside = [&](std::size_t) { from_sink.set_value(recorder->close_capture_engine()); };
  ASSERT_TRUE(recorder->start_capture_recording(std::move(sink)));
  auto closed = from_sink.get_future();
  // Exactly one chunk, since the sink sets the promise on each call and a second set would throw.
  rig.backend->stream()->feed_frames(480);
  rig.nudge([&] { return closed.wait_for(0s) == std::future_status::ready; });
  EXPECT_TRUE(closed.get());
  // The delivery thread ends only after the sink returns, so the log and the release count are
  // read once all threads are gone.
  rig.threads.wait_all_ended();
  EXPECT_THAT(log.lines(), Contains("DEBUG zalto_recorder::capture::engine closed from inside the "
                                    "sink; the delivery thread exits after it returns"));
  EXPECT_EQ(rig.backend->streams_released(), 1);
}

TEST(CloseCaptureEngine, DroppingTheRecorderDiscardsARunningRecording) {
  noru::test_support::LogCapture log;
  EngineRig rig;
  // The flag is shared because the sink no longer exists when the test reads it.
  auto destroyed = std::make_shared<bool>(false);
  {
    auto recorder = rig.open();
    ASSERT_TRUE(recorder);
    auto sink = std::make_unique<RecordingSink>();
    sink->destroyed = destroyed;
    // Leaving this scope destroys the recorder with the recording still running. Its destructor
    // must have dropped the sink and released the stream by the time it returns, as the checks
    // below do not wait.
    ASSERT_TRUE(recorder->start_capture_recording(std::move(sink)));
  }
  EXPECT_TRUE(*destroyed);
  EXPECT_EQ(rig.backend->streams_released(), 1);
  EXPECT_THAT(log.lines(), Contains("DEBUG zalto_recorder::capture::delivery recorder closed "
                                    "during a recording; discarded it"));
  EXPECT_THAT(log.lines(), Contains("DEBUG zalto_recorder::capture::engine recorder closed"));
  // Discarding a recording in this way is the owner's choice, not a capture failure, so the
  // handler stays uncalled.
  EXPECT_FALSE(rig.failures.called());
}

}  // namespace
}  // namespace zalto::recorder
