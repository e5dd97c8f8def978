// Recording start, stop and cancel, and their interleavings.

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "managers/audio/tests/manager_rig.h"
#include "noru_test/log_capture.h"

namespace noru::audio {
namespace {

using namespace std::chrono_literals;
using testing::capture_error;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ManagerRig;
using ::testing::Not;
using Kind = zr::RecorderErrorKind;

// Each test builds a ManagerRig, has it make a manager over the scripted capture library, and
// drives the manager by hand: start, deliver chunks, stop or cancel. It then checks the returned
// samples, the detector slot and what the capture engine saw. The slot reads "Lent" while a
// recording has the detector and "Ready" once it is back; "Empty" means the detector was lost and
// the next start must build one. Settings passed to the rig are stored before the manager is made,
// so it starts with them. Time moves only when a test advances the rig's clock.
TEST(Recording, KeepsEveryChunkWithoutGatingAndSignalsTheFirstAudio) {
  ManagerRig rig;
  auto& manager = rig.make();
  std::promise<void> first_audio;
  auto arrived = first_audio.get_future();
  auto session = manager.try_start_recording("transcribe", std::move(first_audio), GatingMode::Off);
  ASSERT_TRUE(session);
  EXPECT_EQ(*session, manager.recording_session());
  EXPECT_TRUE(manager.is_recording());
  EXPECT_EQ(manager.vad_slot_state(), "Lent");
  EXPECT_EQ(arrived.wait_for(0s), std::future_status::timeout);
  rig.capture->deliver(ManagerRig::chunk(0.25f));
  rig.capture->deliver(ManagerRig::chunk(0.0f));
  EXPECT_EQ(arrived.wait_for(0s), std::future_status::ready);

  auto samples = rig.stop();
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->size(), 1024u);
  EXPECT_EQ(rig.tapped, 1024u);
  EXPECT_EQ(rig.levels.size(), 2u);  // one analysis per 512 samples
  EXPECT_FALSE(manager.was_last_recording_silent());
  EXPECT_FALSE(manager.is_recording());
  EXPECT_EQ(manager.vad_slot_state(), "Ready");
  EXPECT_FALSE(manager.is_stream_open());  // on demand, no lazy close
}

// Three frames of 512 go in and two come back, so the noise frame is the one dropped. The
// hang-overs are counted in frames: 15 frames are 7680 samples and 52 are 26624.
TEST(Recording, GatingKeepsSpeechAndAFaultyFrameWithTheChosenHangOver) {
  const struct {
    GatingMode mode;
    std::uint32_t hangover;
  } cases[] = {{GatingMode::Normal, 15}, {GatingMode::Long, 52}};
  for (const auto& c : cases) {
    ManagerRig rig;
    rig.make();
    rig.start(c.mode);
    rig.capture->deliver(ManagerRig::chunk(0.1f));  // noise
    rig.capture->deliver(ManagerRig::chunk(0.9f));  // speech
    rig.capture->deliver(ManagerRig::chunk(NAN));   // the detector fails: kept whole
    auto samples = rig.stop();
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), 1024u);
    // Checking the first sample shows which frame was dropped; the size alone would also fit a
    // result that kept the noise and lost the speech.
    EXPECT_EQ((*samples)[0], 0.9f);
    std::lock_guard<std::mutex> lock(rig.vads.log->mutex);
    // Exactly one hang-over and one reset are expected, so the detector is set up once for the
    // recording and not again for each chunk.
    EXPECT_THAT(rig.vads.log->hangovers, ElementsAre(c.hangover));
    EXPECT_EQ(rig.vads.log->resets, 1u);
  }
}

// Chunks that are not one detector frame and samples no microphone should give, through the
// manager: every sample comes back (the detector refuses the odd sizes, so each such chunk
// is kept whole), the overlay gets finite levels, and the next recording runs as usual.
TEST(Recording, HostileChunksComeBackWholeWithFiniteLevels) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // 511 and 513 sit on either side of the 512-sample frame, and 4096 is eight whole frames but
  // still arrives as one chunk of the wrong size. The two ungated cases send the same kind of
  // values past the detector altogether.
  const struct {
    std::size_t size;
    float value;
    GatingMode gating;
  } cases[] = {
      {1, 0.9f, GatingMode::Normal},  {511, NAN, GatingMode::Normal},
      {513, kInf, GatingMode::Long},  {4096, -kInf, GatingMode::Normal},
      {1, NAN, GatingMode::Off},      {4096, kInf, GatingMode::Off},
      {512, NAN, GatingMode::Normal},  // a detector error on a whole frame
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " samples of " << c.value);
    ManagerRig rig;
    auto& manager = rig.make();
    rig.start(c.gating);
    for (int i = 0; i < 3; ++i) rig.capture->deliver(ManagerRig::chunk(c.value, c.size));
    auto samples = rig.stop();
    ASSERT_TRUE(samples);
    // Three deliveries must come back in full, so size 513 gives 1539 samples, both from the stop
    // and through the live tap.
    EXPECT_EQ(samples->size(), 3 * c.size);
    EXPECT_EQ(rig.tapped, 3 * c.size);
    // NaN and infinity must not count as silence, or a recording made only of them would be
    // reported as a quiet one.
    EXPECT_FALSE(manager.was_last_recording_silent());
    for (const auto& bars : rig.levels)
      for (const float bar : bars) EXPECT_TRUE(std::isfinite(bar) && bar >= 0 && bar <= 1) << bar;
    EXPECT_EQ(manager.vad_slot_state(), "Ready");
    // The same manager records again with gating on. Exactly 512 samples means that nothing from
    // the odd chunks is left in the buffer and that the detector still recognises speech.
    rig.start(GatingMode::Normal);
    rig.capture->deliver(ManagerRig::chunk(0.9f));
    EXPECT_EQ(rig.stop()->size(), 512u);
  }
}

// A recording of zeros is silent, while one that received no chunk is not. The second stop also
// shows that the flag is set anew for each recording, since the first had left it true.
TEST(Recording, SilenceAndNoAudioAreToldApart) {
  ManagerRig rig;
  auto& manager = rig.make();
  rig.start();
  rig.capture->deliver(ManagerRig::chunk(0.0f));
  EXPECT_EQ(rig.stop()->size(), 512u);
  EXPECT_TRUE(manager.was_last_recording_silent());
  rig.start();
  // The result is an empty vector, not nullopt: a recording did end here, it just held no samples.
  EXPECT_TRUE(rig.stop()->empty());
  EXPECT_FALSE(manager.was_last_recording_silent());
}

TEST(Recording, AStartWhileRecordingAndAStopOfAnotherBindingAreRefused) {
  ManagerRig rig;
  auto& manager = rig.make();
  rig.start();
  auto again = manager.try_start_recording("transcribe", std::promise<void>(), GatingMode::Off);
  EXPECT_EQ(again.error().message, "Already recording");
  const std::uint64_t session = manager.recording_session();
  // The stop names a binding that does not own the recording, so it must return nullopt and leave
  // both the session number and the engine as they were.
  EXPECT_EQ(manager.stop_recording("transcribe_with_post_process", manager.cancel_generation()),
            std::nullopt);
  EXPECT_EQ(manager.recording_session(), session);
  EXPECT_TRUE(rig.capture->engine().recording());
  EXPECT_TRUE(rig.stop());
  EXPECT_EQ(rig.stop(), std::nullopt);  // nothing records now
}

// The always-on setting matters here. On demand, each start opens the stream anyway, so a second
// open would not show that the failure caused it.
TEST(Recording, AMicrophoneFailureKeepsTheAudioAndTheNextStartReopens) {
  test_support::LogCapture log;
  ManagerRig rig([](AppSettings& s) { s.always_on_microphone = true; });
  rig.make();
  rig.start();
  rig.capture->deliver(ManagerRig::chunk(0.3f));
  rig.capture->engine().fail_microphone(capture_error(Kind::DeviceLost, "unplugged"));
  EXPECT_EQ(rig.stop()->size(), 512u);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Recording cut short by a microphone failure; "
                                              "keeping the audio before it: ")));
  rig.start();
  EXPECT_EQ(rig.capture->opens().size(), 2u);
}

TEST(Recording, AFailedStopLosesTheDetectorAndTheNextStartRebuildsIt) {
  ManagerRig rig([](AppSettings& s) { s.always_on_microphone = true; });
  auto& manager = rig.make();
  rig.start();
  rig.capture->fail_next_stop(capture_error(Kind::Stalled));
  // The failed stop still ends the recording and yields an empty vector rather than nullopt. The
  // detector went with the recording that failed to stop, which leaves the slot Empty.
  EXPECT_TRUE(rig.stop()->empty());
  EXPECT_EQ(manager.vad_slot_state(), "Empty");
  rig.start();
  // One build served the first recording and one replaced the lost detector; a slot that is not
  // Empty is never rebuilt by a start.
  EXPECT_EQ(rig.vads.build_count(), 2u);
  EXPECT_EQ(rig.capture->opens().size(), 2u);  // the failed stop marked the engine
}

TEST(Recording, AStartRefusedOnceReopensAndTriesAgain) {
  ManagerRig rig;
  auto& manager = rig.make();
  // One scripted failure is used up by the first attempt. The manager then opens the stream a
  // second time and the retry succeeds, which makes two opens.
  rig.capture->fail_next_start(capture_error(Kind::Processing));
  rig.start();
  EXPECT_EQ(rig.capture->opens().size(), 2u);
  EXPECT_TRUE(rig.stop());

  // Two failures use up both the attempt and its retry. The caller gets the error of the retry,
  // DeviceBusy, not the Processing error that came first.
  rig.capture->fail_next_start(capture_error(Kind::Processing));
  rig.capture->fail_next_start(capture_error(Kind::DeviceBusy));
  auto refused = manager.try_start_recording("transcribe", std::promise<void>(), GatingMode::Off);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, HasSubstr("Failed to start recorder: "));
  EXPECT_EQ(capture_kind(refused.error()), Kind::DeviceBusy);
  // A refused start must hand the detector back and free the binding, or later starts would be
  // blocked.
  EXPECT_EQ(manager.vad_slot_state(), "Ready");
  EXPECT_FALSE(manager.is_recording());

  rig.capture->fail_next_start(capture_error(Kind::AlreadyRecording));
  // The count is taken just before the attempt, so an open made by a retry would show up in the
  // comparison below.
  const std::size_t opens = rig.capture->opens().size();
  refused = manager.try_start_recording("transcribe", std::promise<void>(), GatingMode::Off);
  EXPECT_EQ(capture_kind(refused.error()), Kind::AlreadyRecording);
  EXPECT_EQ(rig.capture->opens().size(), opens);  // no retry, so no reopen
}

TEST(Recording, CancelDuringTheExtraBufferEndsTheWaitAndDiscards) {
  ManagerRig rig([](AppSettings& s) { s.extra_recording_buffer_ms = 100; });
  auto& manager = rig.make();
  rig.start();
  rig.capture->deliver(ManagerRig::chunk(0.5f));
  // The reference is read before the stopping thread exists, so the cancel below is certain to
  // come after it.
  const std::uint64_t reference = manager.cancel_generation();
  // It starts as an empty vector so that the nullopt expected at the end can only have come from
  // the stop.
  std::optional<std::vector<float>> got{std::vector<float>{}};
  std::thread stopping([&] { got = manager.stop_recording("transcribe", reference); });
  // The clock may move only once the stopping thread is waiting on it; an earlier advance could
  // pass before the wait began.
  rig.clock().wait_for_waiters(1);
  rig.clock().advance(25ms);
  rig.clock().wait_for_waiters(1);
  manager.cancel_recording();  // finds Stopping: the stop discards
  // Only 50 of the 100 ms have passed after this step, so the join can return only if the cancel
  // cut the wait short.
  rig.clock().advance(25ms);
  stopping.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_FALSE(manager.is_recording());
  EXPECT_EQ(manager.vad_slot_state(), "Ready");
}

TEST(Recording, CancelStopsTheRecordingAndDropsItsSamples) {
  ManagerRig rig([](AppSettings& s) { s.lazy_stream_close = true; });
  auto& manager = rig.make();
  rig.start();
  rig.capture->deliver(ManagerRig::chunk(0.5f));
  manager.cancel_recording();
  EXPECT_FALSE(manager.is_recording());
  // The engine is checked as well as the manager, because a cancel has to end the capture itself
  // and not just free the binding.
  EXPECT_FALSE(rig.capture->engine().recording());
  EXPECT_EQ(manager.vad_slot_state(), "Ready");
  EXPECT_TRUE(manager.is_stream_open());  // lazy close: scheduled
  EXPECT_EQ(rig.stop(), std::nullopt);
  manager.cancel_recording();  // idle: nothing to do
}

TEST(Recording, ADeviceChangeEndsTheRecordingAndItsStopReturnsTheKeptAudio) {
  test_support::LogCapture log;
  ManagerRig rig;
  auto& manager = rig.make();
  rig.start();
  rig.capture->deliver(ManagerRig::chunk(0.0f));
  ASSERT_TRUE(manager.change_input_device());
  EXPECT_EQ(manager.vad_slot_state(), "Ready");  // the close gave the detector back
  // The manager still counts as recording although the engine does not. The binding stays taken
  // until its own stop or cancel, which is how the kept audio finds its owner.
  EXPECT_TRUE(manager.is_recording());
  EXPECT_FALSE(rig.capture->engine().recording());  // not on the new device
  auto samples = rig.stop();
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->size(), 512u);
  // The silence flag is worked out from the kept samples too: the only chunk was all zeros.
  EXPECT_TRUE(manager.was_last_recording_silent());
  EXPECT_EQ(manager.vad_slot_state(), "Ready");
  EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("Failed to stop recording"))));
  EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("Recorder not available"))));

  // A cancel drops what a close kept.
  rig.start();
  rig.capture->deliver(ManagerRig::chunk(0.5f));
  ASSERT_TRUE(manager.change_input_device());
  manager.cancel_recording();
  rig.start();
  // If the cancel had left the kept chunk behind, its 512 samples would turn up in this recording.
  EXPECT_TRUE(rig.stop()->empty());
}

// Starts, stops, cancels and device changes from several threads: no deadlock, every stop
// returns only its own recording's audio, and a completed stop leaves the detector Ready.
TEST(Recording, ConcurrentCallsKeepTheLockOrderAndTheirOwnRecordings) {
  ManagerRig rig([](AppSettings& s) { s.lazy_stream_close = true; });
  auto& manager = rig.make();
  constexpr int kRounds = 200;
  std::atomic<int> foreign{0};
  std::atomic<int> not_ready{0};
  // Each recording gets one chunk of its own thread's value as it starts.
  static thread_local float value = 0;
  // The hook reads the thread-local value, so it must run on the thread that called start. On
  // another thread it would see 0 and the samples would count as foreign.
  rig.capture->on_start = [](zr::AudioSink& sink) {
    const auto chunk = ManagerRig::chunk(value);
    sink.on_chunk(testing::FakeSession::as_chunk(chunk));
  };
  auto recorder_thread = [&](std::string binding, float mine) {
    value = mine;
    for (int i = 0; i < kRounds; ++i) {
      auto started = manager.try_start_recording(binding, std::promise<void>(), GatingMode::Off);
      // A refusal is normal here, since the other recorder or a cancel in progress may hold the
      // binding.
      if (!started) continue;
      auto samples = manager.stop_recording(binding, manager.cancel_generation());
      if (samples) {
        for (float s : *samples)
          if (s != mine) ++foreign;
        // Only "Empty" counts as a failure. The other thread may have started by now, in which
        // case "Lent" is correct.
        if (manager.vad_slot_state() == "Empty") ++not_ready;
      }
    }
  };
  std::thread a(recorder_thread, "transcribe", 0.25f);
  std::thread b(recorder_thread, "transcribe_with_post_process", 0.75f);
  std::thread c([&] {
    for (int i = 0; i < kRounds; ++i) {
      // The cancel and both changes run with no regard to what is being recorded, and their
      // results are ignored: only the invariants checked after the joins matter.
      manager.cancel_recording();
      (void)manager.change_input_device();
      (void)manager.change_input_channel(i % 2 ? std::optional<std::uint16_t>(1) : std::nullopt);
    }
  });
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(foreign.load(), 0);
  EXPECT_EQ(not_ready.load(), 0);
  EXPECT_FALSE(manager.is_recording());
  // Lazy close may leave one stream open at the end, but a second would mean that a reopen lost
  // track of the first.
  EXPECT_LE(rig.capture->open_engines(), 1u);
}

}  // namespace
}  // namespace noru::audio
