/*
 * Runs long-form transcription on silent samples, with a scripted speech detector that answers by
 * position and a fake clock that moves only when told to. Pushed audio is cut into chunks, a
 * pending plan is settled from the first of them, and the chunks then go through the pass callback
 * in order. finish() consumes the object and returns the transcripts with the plan, or the error
 * that stopped the work. Scripted supplies the callbacks and records what they were given.
 */
#include "managers/transcription/chunked.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio_toolkit/chunking/tests/scripted_vad.h"
#include "core/clock/fake_clock.h"
#include "engine_supervisor/engine_loop.h"
#include "managers/transcription/transcription_error.h"
#include "noru_test/log_capture.h"

namespace noru::transcription {
namespace {

using testing::ElementsAre;

// Samples in one second, used to turn seconds into buffer lengths and sample positions into
// seconds.
constexpr std::uint64_t kSecond = chunking::kSampleRate;

// Pauses at 30-31 s and 60-61 s: 100 s of audio goes out in three chunks.
float two_pauses(std::uint64_t sample) {
  const double t = static_cast<double>(sample) / kSecond;
  // A low value marks a pause and a high one speech. The cuts fall in the middle of the pauses, at
  // 30.5 s and 60.5 s.
  return (t >= 30 && t < 31) || (t >= 60 && t < 61) ? 0.05f : 0.9f;
}

// Must stay alive and in place while the object from make() is in use, because both callbacks hold
// its address.
struct Scripted {
  FakeClock clock;
  test_support::ScriptedVad::Log vad_log;
  std::vector<std::size_t> passes;  // chunk lengths in call order
  std::optional<Error> fail_on_second;
  std::vector<std::size_t> resolved;  // the samples each plan resolution saw

  // The pass expects the run language "de", so the default plan suits no test that reaches a pass;
  // hand in german() or a pending plan, which the resolver turns into german().
  ChunkedTranscription make(RunPlanState plan = RunPlan{}) {
    ChunkPass pass = [this](std::vector<float> chunk, const RunPlan& plan) -> Result<Transcript> {
      EXPECT_EQ(plan.run_language, "de");
      passes.push_back(chunk.size());
      // Gives every pass a fixed duration for the log: 30.5 s of audio in 2 s is 15.25, logged as
      // 15x, and 39.5 s is 19.75, logged as 20x.
      clock.advance(std::chrono::seconds(2));
      // The pass is recorded before this check, so a failing second pass still counts in passes.
      if (passes.size() == 2 && fail_on_second) return tl::unexpected(*fail_on_second);
      Transcript t;
      t.text = "chunk " + std::to_string(passes.size());
      return t;
    };
    PlanResolver resolve = [this](const PendingRunPlan&, std::span<const float> samples) {
      resolved.push_back(samples.size());
      return german();
    };
    return ChunkedTranscription(
        clock, chunking::LongFormChunker(test_support::scripted_vad_factory(two_pauses, vad_log)),
        std::move(plan), std::move(resolve), std::move(pass));
  }

  static RunPlan german() {
    RunPlan plan;
    plan.run_language = "de";
    return plan;
  }
};

std::vector<std::string> texts(const std::vector<Transcript>& transcripts) {
  std::vector<std::string> out;
  for (const auto& t : transcripts) out.push_back(t.text);
  return out;
}

TEST(ChunkedTranscription, TranscribesEveryChunkInOrder) {
  test_support::LogCapture capture;
  Scripted run;
  ChunkedTranscription chunked = run.make(Scripted::german());
  chunked.push(std::vector<float>(100 * kSecond, 0.0f));
  auto output = std::move(chunked).finish();
  ASSERT_TRUE(output.has_value());
  EXPECT_THAT(texts(output->transcripts), ElementsAre("chunk 1", "chunk 2", "chunk 3"));
  EXPECT_TRUE(run.resolved.empty());
  // At 16,000 samples a second these are 30.5 s, 30 s and 39.5 s. They add up to 1,600,000, so no
  // sample is lost or sent twice at a cut.
  EXPECT_THAT(run.passes, ElementsAre(488'000, 480'000, 632'000));
  const std::string target = "INFO noru_app_lib::managers::transcription::chunked ";
  EXPECT_THAT(capture.lines(),
              testing::IsSupersetOf(
                  {target + "Decoded long-form chunk 1 (30.5s of audio) in 2.00s (15x real time)",
                   target + "Decoded long-form chunk 3 (39.5s of audio) in 2.00s (20x real time)",
                   target + "Decoded 100.0s of audio in 3 chunks"}));
}

// Cancellation and engine failure take the same way out: finish() hands back the error unchanged,
// and two recorded passes show that the third chunk was never tried although its audio kept
// arriving.
TEST(ChunkedTranscription, AStoppedPassDropsTheRest) {
  const Error errors[] = {engine_supervisor::transcription_cancelled(),
                          Error{ErrorKind::Internal, "engine crashed"}};
  for (const auto& error : errors) {
    SCOPED_TRACE(diagnostic(error));
    test_support::LogCapture capture;
    Scripted run;
    run.fail_on_second = error;
    ChunkedTranscription chunked = run.make(Scripted::german());
    // Pushed in blocks: the first two chunks are cut and transcribed while audio arrives.
    for (std::uint64_t at = 0; at < 100 * kSecond; at += kSecond)
      chunked.push(std::vector<float>(kSecond, 0.0f));
    auto result = std::move(chunked).finish();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), error);
    EXPECT_EQ(run.passes.size(), 2u);
    EXPECT_THAT(capture.lines(),
                testing::Contains("INFO noru_app_lib::managers::transcription::chunked Chunk "
                                  "decoding stopped: " +
                                  error.message));
  }
}

TEST(ChunkedTranscription, WithoutDetectorTheRecordingIsOnePass) {
  test_support::LogCapture capture;
  Scripted run;
  // Without a detector there is no pause to cut at, so the audio must still go out whole, with a
  // warning in place of an error.
  run.vad_log.fail_factory = true;
  ChunkedTranscription chunked = run.make(Scripted::german());
  chunked.push(std::vector<float>(100 * kSecond, 0.0f));
  auto output = std::move(chunked).finish();
  ASSERT_TRUE(output.has_value());
  EXPECT_THAT(run.passes, ElementsAre(100 * kSecond));
  EXPECT_THAT(capture.lines(), testing::Contains(testing::StartsWith("WARN")));
}

TEST(ChunkedTranscription, APendingPlanIsSettledOnceFromTheFirstChunk) {
  Scripted run;
  ChunkedTranscription chunked = run.make(PendingRunPlan{});
  chunked.push(std::vector<float>(100 * kSecond, 0.0f));
  auto output = std::move(chunked).finish();
  ASSERT_TRUE(output.has_value());
  // One entry of 488,000 samples shows that the plan was settled on the first chunk alone and then
  // kept for the two that followed.
  EXPECT_THAT(run.resolved, ElementsAre(488'000));
  EXPECT_EQ(output->plan, Scripted::german());

  // No chunk at all: settled with no samples at the end.
  Scripted quiet;
  // An empty recording runs no pass, yet the output still needs a plan, so the resolver is called
  // with an empty span.
  auto nothing = std::move(quiet.make(PendingRunPlan{})).finish();
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->transcripts.empty());
  EXPECT_THAT(quiet.resolved, ElementsAre(0u));
}

TEST(TranscriptionError, DisplayAndDiagnosticTexts) {
  const Error cancelled = engine_supervisor::transcription_cancelled();
  const Error failed{ErrorKind::Internal, "bad \"input\""};
  EXPECT_EQ(cancelled.message, "transcription was cancelled");
  EXPECT_EQ(diagnostic(cancelled), "Cancelled");
  EXPECT_EQ(failed.message, "bad \"input\"");
  // The diagnostic form quotes the message and escapes the quotes inside it, unlike the message
  // itself.
  EXPECT_EQ(diagnostic(failed), "Failed(\"bad \\\"input\\\"\")");
}

}  // namespace
}  // namespace noru::transcription
