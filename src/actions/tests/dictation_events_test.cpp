// The payloads of the dictation's events and where they go.

#include "actions/dictation_events.h"

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/testing/control.h"
#include "typed_events.h"

namespace noru {
namespace {

using namespace std::chrono_literals;
using shell::testing::EmittedEvent;
using ::testing::ElementsAre;

// The raw text is compared, not parsed JSON, so a change in member order fails too. An absent kind
// must drop the key altogether, not write it as null.
TEST(DictationEvents, PayloadsKeepTheirMemberOrderAndLeaveAnAbsentKindOut) {
  EXPECT_EQ(to_json_text(StreamPhaseEvent{StreamPhase::Working, StreamWorkKind::Transcribing}),
            R"({"phase":"working","kind":"transcribing"})");
  EXPECT_EQ(to_json_text(StreamPhaseEvent{StreamPhase::Listening, std::nullopt}),
            R"({"phase":"listening"})");
  EXPECT_EQ(to_json_text(TranscriptionCompleteEvent{TranscriptionOutcome::Typed, 3.5, 0.8}),
            R"({"outcome":"typed","audio_seconds":3.5,"wait_seconds":0.8})");
}

// Audio length is samples divided by 16,000: 20,000 samples give 1.25 s. The wait is now minus
// stop, held at zero when the stop lies ahead.
TEST(DictationEvents, TheCompletionCountsSecondsOfAudioAndSinceTheStop) {
  const Clock::time_point stop(10s);
  const struct {
    std::uint64_t samples;
    Clock::time_point now;
    double audio_seconds;
    double wait_seconds;
  } cases[] = {
      {20'000, stop + 1500ms, 1.25, 1.5},
      {0, stop + 1ns, 0.0, 1e-9},
      {16'000, stop - 1s, 1.0, 0.0},  // a stop instant ahead counts as no wait
  };
  for (const auto& c : cases) {
    const auto event =
        transcription_complete_event(TranscriptionOutcome::Empty, c.samples, stop, c.now);
    // The comparison has no tolerance. The 1 ns row must come out as 1e-9, so the wait can't be
    // rounded to milliseconds on its way to seconds.
    EXPECT_EQ(event.audio_seconds, c.audio_seconds);
    EXPECT_EQ(event.wait_seconds, c.wait_seconds);
  }
}

TEST(DictationEvents, GoToEveryWindowButRecordingReadyToTheOverlayOnly) {
  shell::testing::Control control;
  shell::App app = control.build().value();
  test_support::mount_test_typed_events<StreamPhaseEvent, TranscriptionCompleteEvent>(app.handle());
  emit_stream_phase(app.handle(), true);
  emit_recording_ready(app.handle());
  // The fake clock moves only when told, so the stop instant taken 250 ms before now yields a wait
  // of exactly 0.25 s; 8,000 samples yield 0.5 s.
  control.clock().advance(2s);
  emit_transcription_complete(app.handle(), TranscriptionOutcome::Silent, 8'000,
                              control.clock().now() - 250ms);
  // An absent second member means the event went to every window. ElementsAre also fixes the order
  // and allows no further event.
  EXPECT_THAT(
      control.emitted(),
      ElementsAre(EmittedEvent{"stream-phase-event", std::nullopt,
                               R"({"phase":"working","kind":"polishing"})"},
                  EmittedEvent{"recording-ready", "recording_overlay", "null"},
                  EmittedEvent{"transcription-complete-event", std::nullopt,
                               R"({"outcome":"silent","audio_seconds":0.5,"wait_seconds":0.25})"}));
}

}  // namespace
}  // namespace noru
