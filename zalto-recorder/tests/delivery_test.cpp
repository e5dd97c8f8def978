// The delivery loop and the sink contract, through the recorder and the fake stream.

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/log_capture.h"
#include "support/engine_rig.h"

namespace zalto::recorder {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Each;
using testing::EngineRig;
using testing::FakeBackendOptions;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RecordingSink;

// With one F32 channel a frame is a single float, so tests can count frames and samples alike and
// compare what they feed with what the sink receives.
FakeBackendOptions mono(std::uint32_t rate) {
  FakeBackendOptions options;
  options.format = CaptureFormat{rate, 1, SampleEncoding::F32};
  return options;
}

// The cast to a reference throws std::bad_cast if the reply holds another kind of sink, which
// fails the test at once. The reply must hold a sink, and the result is usable only as long as the
// reply keeps it.
template <class R>
R& sink_of(StopReply& reply) {
  return dynamic_cast<R&>(*reply.sink);
}

TEST(Delivery, CutsTheRecordingIntoFixedChunksAndPadsTheLast) {
  noru::test_support::LogCapture log;
  EngineRig rig(mono(16000));
  auto recorder = rig.open({.frames_per_chunk = 480});
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(recorder->start_capture_recording(std::make_unique<RecordingSink>()));
  std::vector<float> ramp(1000);
  // Values run from 1 to 1000, so none can be mistaken for the zeros of the padding, and a lost,
  // repeated or swapped frame breaks the comparison. Floats hold them all exactly.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1);
  rig.backend->stream()->feed(ramp);
  auto stopped = rig.stop_with_pulses(*recorder);
  ASSERT_TRUE(stopped) << to_string(stopped.error());
  EXPECT_TRUE(std::holds_alternative<EndReason::Stopped>(stopped->end_reason.reason));
  EXPECT_EQ(stopped->dropped_frames, 0u);

  auto chunks = sink_of<RecordingSink>(*stopped).chunks();
  ASSERT_EQ(chunks.size(), 3u);
  // 1000 frames are cut into 480 + 480 + 40. The last chunk still carries 480 samples, 440 of them
  // zeros, and its frames field tells the sink how many are real.
  EXPECT_EQ(chunks[0].frames, 480u);
  EXPECT_EQ(chunks[1].frames, 480u);
  EXPECT_EQ(chunks[2].frames, 40u);
  std::vector<float> joined;
  for (const auto& c : chunks) {
    EXPECT_EQ(c.samples.size(), 480u);
    EXPECT_EQ(c.sample_rate, 16000u);
    EXPECT_EQ(c.channels, 1);
    joined.insert(joined.end(), c.samples.begin(), c.samples.end());
  }
  EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), joined.begin()));
  EXPECT_THAT(std::vector<float>(joined.begin() + 1000, joined.end()), Each(0.0f));
  EXPECT_THAT(log.lines(), Contains(HasSubstr("INFO zalto_recorder::capture::delivery recording "
                                              "stopped after ")));
  EXPECT_THAT(log.lines(), Contains(HasSubstr(", 1000 frames")));
}

// The empty ring is looked at again after 1 ms until the recording's first chunk, then after
// the device's period.
TEST(Delivery, LooksForTheFirstChunkSoonerThanForTheRest) {
  noru::test_support::LogCapture log;
  EngineRig rig(mono(16000));
  auto recorder = rig.open({.frames_per_chunk = 480});
  ASSERT_TRUE(recorder);
  auto sink = std::make_unique<RecordingSink>();
  // The recorder takes ownership of the sink, so this pointer is for watching only, and is used
  // only before the stop hands the sink back.
  RecordingSink* seen = sink.get();
  ASSERT_TRUE(recorder->start_capture_recording(std::move(sink)));
  // The feed must not come before the start is processed. The loop ends only on a log line
  // containing this text, so the two have to be kept in step.
  while (!std::ranges::any_of(log.lines(), [](const std::string& line) {
    return line.find("start processed") != std::string::npos;
  }))
    std::this_thread::yield();
  rig.settle(2, [] { return false; });  // the delivery thread waits on the empty ring

  ASSERT_TRUE(rig.backend->stream()->feed_frames(480));
  rig.clock.advance(1ms);
  EXPECT_TRUE(rig.settle(2, [&] { return seen->count() == 1; }));
  // The condition never holds, so the call serves only as a wait: the delivery thread should be
  // back on the empty ring before the next feed.
  rig.settle(2, [] { return false; });

  ASSERT_TRUE(rig.backend->stream()->feed_frames(480));
  // The same 1 ms that brought the first chunk must not bring the second. With the 9 ms that
  // follow, 10 ms have passed in all, and the chunk is due.
  rig.clock.advance(1ms);
  EXPECT_FALSE(rig.settle(2, [&] { return seen->count() == 2; }));
  rig.clock.advance(9ms);
  EXPECT_TRUE(rig.settle(2, [&] { return seen->count() == 2; }));
  ASSERT_TRUE(rig.stop_with_pulses(*recorder));
}

TEST(Delivery, ResamplesAndLetsTheTailOut) {
  FakeBackendOptions options;  // 48 kHz stereo
  EngineRig rig(options);
  auto recorder = rig.open({.sample_rate = 16000, .channel = {1, 0}});
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(recorder->start_capture_recording(std::make_unique<RecordingSink>()));
  rig.backend->stream()->feed_frames(4800);
  auto stopped = rig.stop_with_pulses(*recorder);
  ASSERT_TRUE(stopped);
  auto chunks = sink_of<RecordingSink>(*stopped).chunks();
  // 4800 frames at 48 kHz are 1600 at 16 kHz, plus the converter's delay of 171.
  std::size_t frames = 0;
  for (const auto& c : chunks) {
    EXPECT_EQ(c.samples.size(), 160u);
    frames += c.frames;
  }
  // 1771 frames make eleven full chunks of 160 and a last one of 11. Without the converter's tail
  // there would be exactly ten chunks.
  EXPECT_EQ(frames, 1771u);
  EXPECT_EQ(chunks.back().frames, 11u);
}

TEST(Delivery, WarnsAboutARecordingOfPureDigitalSilence) {
  noru::test_support::LogCapture log;
  EngineRig rig(mono(16000));
  auto recorder = rig.open();
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(recorder->start_capture_recording(std::make_unique<RecordingSink>()));
  // Negative zero has its sign bit set, so a check for all-zero bits would miss it; it must count
  // as silence all the same. 1600 frames at 16 kHz are the 0.1 s in the message.
  rig.backend->stream()->feed(std::vector<float>(1600, -0.0f));
  ASSERT_TRUE(rig.stop_with_pulses(*recorder));
  EXPECT_THAT(log.lines(), Contains("WARN zalto_recorder::capture::delivery the whole recording "
                                    "(0.1 s) was exact digital silence: microphone access denied, "
                                    "a muted device, or a stale stream"));
}

TEST(Delivery, NotesALongRunOfSilenceInsideSound) {
  noru::test_support::LogCapture log;
  EngineRig rig(mono(16000));
  auto recorder = rig.open();
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(recorder->start_capture_recording(std::make_unique<RecordingSink>()));
  auto& stream = *rig.backend->stream();
  stream.feed_frames(8000);
  // The test feeds 40000 frames in total, more than the two seconds (32000 frames) the ring holds,
  // so the rig takes a turn between feeds.
  for (int i = 0; i < 3; ++i) {
    stream.feed_frames(8000, 0.0f);
    rig.turn();
  }
  // NaN is not zero, so it has to end the silence. The three silent feeds make 24000 frames, or
  // 1.5 s; had the NaNs counted as silence, the message would say 2.0 s.
  stream.feed(std::vector<float>(8000, std::numeric_limits<float>::quiet_NaN()));
  ASSERT_TRUE(rig.stop_with_pulses(*recorder));
  EXPECT_THAT(log.lines(), Contains("DEBUG zalto_recorder::capture::delivery the recording "
                                    "contained 1.5 s of exact digital silence: a muted device or "
                                    "a stalled stream"));
  EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("the whole recording"))));
}

TEST(Delivery, ASinkThatThrowsEndsOnlyItsRecording) {
  noru::test_support::LogCapture log;
  EngineRig rig(mono(16000));
  auto recorder = rig.open({.frames_per_chunk = 100});
  ASSERT_TRUE(recorder);
  auto sink = std::make_unique<RecordingSink>();
  // 1000 frames would make ten chunks of 100, so the throw comes with audio still waiting to be
  // delivered.
  sink->throw_on = 3;
  ASSERT_TRUE(recorder->start_capture_recording(std::move(sink)));
  rig.backend->stream()->feed_frames(1000);
  auto stopped = rig.stop_with_pulses(*recorder);
  ASSERT_TRUE(stopped);
  // The sink keeps the third chunk before throwing, so three are seen here, while the summary line
  // below counts 200 frames: the two chunks whose calls returned normally.
  EXPECT_EQ(sink_of<RecordingSink>(*stopped).chunks().size(), 3u);
  auto* panicked = std::get_if<EndReason::SinkPanicked>(&stopped->end_reason.reason);
  ASSERT_NE(panicked, nullptr);
  EXPECT_EQ(panicked->text, "sink exploded");
  EXPECT_THAT(log.lines(), Contains("ERROR zalto_recorder::capture::delivery the sink panicked; "
                                    "ending the recording: sink exploded"));
  EXPECT_THAT(log.lines(),
              Contains(::testing::AllOf(
                  HasSubstr("WARN zalto_recorder::capture::delivery recording ended early after "
                            "0.0 s (SinkPanicked): first audio after "),
                  HasSubstr(" ms, 200 frames"))));

  // Not a session failure: the next recording starts and runs normally.
  ASSERT_TRUE(recorder->start_capture_recording(std::make_unique<RecordingSink>()));
  rig.backend->stream()->feed_frames(100);
  auto next = rig.stop_with_pulses(*recorder);
  ASSERT_TRUE(next);
  EXPECT_TRUE(std::holds_alternative<EndReason::Stopped>(next->end_reason.reason));
  EXPECT_EQ(sink_of<RecordingSink>(*next).chunks().size(), 1u);
  // The error reaches the caller through the stop's reply alone; the session's failure callback
  // stays silent, which is why the recorder can be used again.
  EXPECT_FALSE(rig.failures.called());
}

// While alive, the log's one sink throws once, from the first record whose message starts
// with `prefix`: a fault inside the delivery loop itself, outside the sink's calls.
class LogThrowsOnce {
 public:
  explicit LogThrowsOnce(std::string prefix) : sink_(std::make_shared<Sink>(std::move(prefix))) {
    noru::log::install({sink_});
  }
  ~LogThrowsOnce() { noru::log::uninstall(); }

 private:
  struct Sink final : noru::log::Sink {
    explicit Sink(std::string p) : prefix(std::move(p)) {}
    void write(const noru::log::Record& record) override {
      // rfind with position 0 looks only at the start of the message, so this is a prefix test. It
      // comes first so that other records leave the flag alone. The exchange hands the old value
      // to one caller at a time, so only the first matching record throws, even with several
      // threads logging.
      if (record.message.rfind(prefix, 0) == 0 && !thrown.exchange(true))
        throw std::runtime_error("log sink broke");
    }
    const std::string prefix;
    std::atomic<bool> thrown{false};
  };
  std::shared_ptr<Sink> sink_;
};

TEST(Delivery, AFaultEscapingTheLoopEndsTheThreadAsAProcessingFailure) {
  // Declared ahead of the rig and the recorder, and so destroyed after them: the throwing sink
  // stays installed until the recorder is gone.
  LogThrowsOnce log("recording stopped after");
  EngineRig rig(mono(16000));
  auto recorder = rig.open({.frames_per_chunk = 100});
  ASSERT_TRUE(recorder);
  auto sink = std::make_unique<RecordingSink>();
  // The sink dies with the recording and no reply brings it back, so its end has to be observed
  // through a flag that the test shares.
  auto destroyed = std::make_shared<bool>(false);
  sink->destroyed = destroyed;
  ASSERT_TRUE(recorder->start_capture_recording(std::move(sink)));
  rig.backend->stream()->feed_frames(300);
  // The stop's summary line throws: the recording goes with its sink, unanswered.
  auto stopped = rig.stop_with_pulses(*recorder);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, RecorderErrorKind::Processing);
  // The text of the escaped exception is kept after a fixed prefix, so the caller can see what
  // broke.
  EXPECT_EQ(stopped.error().detail, "the delivery thread panicked: log sink broke");
  EXPECT_TRUE(*destroyed);

  rig.drive(2, 50ms, [&] { return rig.failures.called(); });
  ASSERT_TRUE(recorder->close_capture_engine());
  // Counted after the close, so a second report made while closing would show. The callback and
  // the stop must carry the same error.
  ASSERT_EQ(rig.failures.seen().size(), 1u);
  EXPECT_EQ(rig.failures.seen()[0], stopped.error());
}

TEST(Delivery, AProducerThatNeverRunsAgainStallsTheStop) {
  noru::test_support::LogCapture log;
  EngineRig rig(mono(16000));
  auto recorder = rig.open({.frames_per_chunk = 160});
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(recorder->start_capture_recording(std::make_unique<RecordingSink>()));
  rig.backend->stream()->feed_frames(320);
  // The stop blocks until it is answered, so it runs on its own thread while this one moves the
  // clock. It is the plain stop, without the pulses the other tests use, because the callback must
  // stay idle here.
  auto stopping =
      std::async(std::launch::async, [&] { return recorder->stop_capture_recording(); });
  // A wait of zero only polls the future, so the clock keeps moving until the stop returns.
  rig.drive(3, 10ms, [&] { return stopping.wait_for(0s) == std::future_status::ready; });
  auto stopped = stopping.get();
  ASSERT_TRUE(stopped);
  auto* failed = std::get_if<EndReason::Failed>(&stopped->end_reason.reason);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error.kind, RecorderErrorKind::Stalled);
  EXPECT_EQ(failed->error.detail, "the audio callback did not run for 2.0 s while stopping");
  // The 320 frames fed before the stall still reach the sink as two chunks of 160: a stalled stop
  // does not discard audio already captured.
  EXPECT_EQ(sink_of<RecordingSink>(*stopped).chunks().size(), 2u);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("recording ended early after 2.0 s (Stalled): ")));

  rig.drive(2, 50ms, [&] { return rig.failures.called(); });
  ASSERT_TRUE(recorder->close_capture_engine());
  // Unlike a sink that throws, a stall is a failure of the session, so the callback gets it too,
  // with the same error as the reply.
  EXPECT_EQ(rig.failures.seen().size(), 1u);
  EXPECT_EQ(rig.failures.seen()[0], failed->error);
}

TEST(Delivery, ARingOverflowIsCountedAndWarnedOnce) {
  noru::test_support::LogCapture log;
  EngineRig rig(mono(16000));
  auto recorder = rig.open();
  ASSERT_TRUE(recorder);
  auto sink = std::make_unique<RecordingSink>();
  RecordingSink* seen = sink.get();
  ASSERT_TRUE(recorder->start_capture_recording(std::move(sink)));
  // Once a chunk is out the start is processed and the ring is empty.
  rig.backend->stream()->feed_frames(160);
  rig.nudge([&] { return seen->count() >= 1; });
  // Two seconds at 16 kHz are 32000 frames, so with the ring empty exactly the extra 150 find no
  // room.
  rig.backend->stream()->feed_frames(32000 + 150);  // the ring holds two seconds
  auto stopped = rig.stop_with_pulses(*recorder);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->dropped_frames, 150u);
  EXPECT_THAT(log.lines(), Contains("WARN zalto_recorder::capture::delivery microphone capture "
                                    "ring dropped 150 frames; continuing the active recording"));
  // 32160 frames are the first 160 and the 32000 that fitted. They are about two seconds of audio,
  // yet the line says 0.0 s, since the duration follows the rig's clock and not the frame count.
  EXPECT_THAT(log.lines(), Contains(::testing::AllOf(
                               HasSubstr("recording stopped after 0.0 s with audio dropped: first "
                                         "audio after "),
                               HasSubstr(" ms, 32160 frames, 150 dropped in 1 overruns"))));
}

TEST(Delivery, AStartWhileFailedGivesTheFailureAndTheSinkBack) {
  EngineRig rig(mono(16000));
  auto recorder = rig.open();
  ASSERT_TRUE(recorder);
  rig.backend->stream()->report(
      RecorderBackendError{"the endpoint is gone", RecorderBackendErrorKind::StreamInvalidated});
  // The start below is only meaningful once the failure has arrived, and the comparison reads the
  // first entry the callback recorded.
  rig.drive(2, 50ms, [&] { return rig.failures.called(); });
  auto sink = std::make_unique<RecordingSink>();
  AudioSink* raw = sink.get();
  auto started = recorder->start_capture_recording(std::move(sink));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().error, rig.failures.seen()[0]);
  // Comparing addresses shows that the caller gets back the very object it passed in, not merely
  // some sink.
  EXPECT_EQ(started.error().sink.get(), raw);
}

TEST(Delivery, AStartAfterCloseFindsTheDeliveryThreadGone) {
  EngineRig rig(mono(16000));
  auto recorder = rig.open();
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(recorder->close_capture_engine());
  auto started = recorder->start_capture_recording(std::make_unique<RecordingSink>());
  ASSERT_FALSE(started.has_value());
  // The session was closed without a failure, so there is no earlier error to repeat, and the
  // refusal names the missing thread instead.
  EXPECT_EQ(started.error().error.kind, RecorderErrorKind::Processing);
  EXPECT_EQ(started.error().error.detail, "the delivery thread exited");
  // Even with no thread left to take the request, the sink must come back to its owner and not be
  // lost with it.
  EXPECT_NE(started.error().sink, nullptr);
}

}  // namespace
}  // namespace zalto::recorder
