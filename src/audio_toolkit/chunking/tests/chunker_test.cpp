/*
 * Checks the chunking steps one at a time with tables of cases, then the chunker as a whole on
 * pushed audio. For most of the chunker tests a scripted detector takes its scores from a function
 * of the sample position, so the expected cuts can be worked out by hand, and the log it fills
 * shows how it was called. Samples are often numbered by position, which lets a chunk prove where
 * it came from. Two tests go further: one compares streaming cuts with a simpler computation that
 * walks from the first frame each time, and one runs the real detector on generated speech.
 */
#include "audio_toolkit/chunking/chunker.h"

#include <cmath>
#include <limits>
#include <numeric>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio_toolkit/chunking/tests/scripted_vad.h"
#include "audio_toolkit/vad/earshot_vad.h"
#include "noru_test/log_capture.h"
#include "speech_signal/speech_signal.h"

namespace noru::chunking {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr std::uint64_t kSecond = kSampleRate;

// Probabilities from runs of (value, frame count).
std::vector<float> runs(std::initializer_list<std::pair<float, int>> parts) {
  std::vector<float> p;
  for (auto [value, count] : parts) p.insert(p.end(), static_cast<std::size_t>(count), value);
  return p;
}

TEST(SpeechSegments, FollowsHysteresisAndWidens) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  // At 400 samples per frame, 10 speech frames are exactly 4,000 samples and are dropped, while 11
  // are 4,400 and end at 4,400 + 480 = 4,880. In the middle-band case quiet starts at 8,000 and
  // the next quiet score at 10,800 comes 2,800 later, which ends the segment at 8,000; speech
  // returns at 11,200, and widening gives 8,480 and 10,720.
  const struct {
    std::string_view name;
    std::vector<float> probabilities;  // 400-sample frames; total is their end
    std::vector<SpeechSegment> want;
  } cases[] = {
      {"continuous speech", runs({{0.9f, 20}}), {{0, 8000}}},
      {"250 ms burst dropped", runs({{0.9f, 10}, {0.1f, 10}}), {}},
      {"275 ms burst kept", runs({{0.9f, 11}, {0.1f, 10}}), {{0, 4880}}},
      {"lone segment widened both sides",
       runs({{0.1f, 10}, {0.9f, 20}, {0.1f, 10}}),
       {{3520, 12480}}},
      {"middle band neither ends nor breaks a quiet run",
       runs({{0.9f, 20}, {0.1f, 2}, {0.4f, 5}, {0.1f, 1}, {0.9f, 20}}),
       {{0, 8480}, {10720, 19200}}},
      {"speech closes a quiet run",
       runs({{0.9f, 20}, {0.1f, 2}, {0.4f, 5}, {0.9f, 20}}),
       {{0, 18800}}},
      {"NaN is neither speech nor quiet", runs({{0.9f, 20}, {kNaN, 10}}), {{0, 12000}}},
      {"NaN does not open speech", runs({{kNaN, 20}}), {}},
      {"quiet run open at the end is ignored", runs({{0.9f, 20}, {0.1f, 3}}), {{0, 9200}}},
      {"exactly 0.5 opens, exactly 0.35 is not quiet",
       runs({{0.5f, 20}, {0.35f, 10}}),
       {{0, 12000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(speech_segments(c.probabilities, 400, c.probabilities.size() * 400), c.want);
  }
}

TEST(CutCandidates, OneAtTheMiddleOfEveryPause) {
  // The middles are (0 + 1000) / 2, (2000 + 5000) / 2 and (6000 + 8000) / 2. Gap lengths are
  // compared exactly, so the expected values are written as the same divisions the code makes.
  EXPECT_THAT(cut_candidates(std::vector<SpeechSegment>{{1000, 2000}, {5000, 6000}}, 8000),
              ElementsAre(CutCandidate{500, 1000.0 / 16000}, CutCandidate{3500, 3000.0 / 16000},
                          CutCandidate{7000, 2000.0 / 16000}));
  // No pause before a segment at 0 or after one that reaches the total; overlaps make none.
  EXPECT_THAT(cut_candidates(std::vector<SpeechSegment>{{0, 3000}, {2000, 4000}}, 4000),
              ElementsAre());
  // Without any speech the whole stream is one pause: 3,200 samples, 0.2 s.
  EXPECT_THAT(cut_candidates({}, 3200), ElementsAre(CutCandidate{1600, 0.2}));
}

TEST(ChooseCutPoints, ScoresPausesAndFallsBackToFixedCuts) {
  const auto at = [](double s) { return static_cast<std::uint64_t>(s * kSecond); };
  // In the 43 s case the pause at 39 s scores 1 - 0.9 = 0.1 and the one at 10 s scores 1 - 1 = 0,
  // yet 10 s is chosen because 39 s would leave only 4 s. For the capped gap, 3 s of pause at 29 s
  // counts as 1 and scores 0.95 against 1 at 30 s.
  const struct {
    std::string_view name;
    std::vector<CutCandidate> candidates;
    std::uint64_t end;
    std::vector<std::uint64_t> want;
  } cases[] = {
      {"40 s is one piece", {}, 40 * kSecond, {}},
      {"42 s of speech: half", {}, 42 * kSecond, {at(21)}},
      {"50 s of speech: at 40 s", {}, 50 * kSecond, {at(40)}},
      {"100 s of speech", {}, 100 * kSecond, {at(40), at(80)}},
      {"past 30 s costs twice as much", {{at(27), 1.5}, {at(31), 1.5}}, 60 * kSecond, {at(31)}},
      {"earliest wins a tie", {{at(28), 1.0}, {at(31), 1.0}}, 60 * kSecond, {at(28)}},
      {"gap counts up to 1 s", {{at(30), 1.0}, {at(29), 3.0}}, 60 * kSecond, {at(30)}},
      {"a cut leaving under 5 s loses to a worse one",
       {{at(10), 1.0}, {at(39), 1.0}},
       43 * kSecond,
       {at(10)}},
      {"a cut leaving under 5 s when nothing else", {{at(39), 1.0}}, 43 * kSecond, {at(39)}},
      {"candidates under 5 s are out of range", {{at(3), 1.0}}, 50 * kSecond, {at(40)}},
      {"candidates past 40 s are out of range", {{at(41), 1.0}}, 50 * kSecond, {at(40)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_cut_points(c.candidates, c.end, 0), c.want);
  }
  // Positions are absolute: the same pause relative to a later start.
  EXPECT_THAT(choose_cut_points(std::vector<CutCandidate>{{at(131), 1.5}}, at(160), at(100)),
              ElementsAre(at(131)));
}

// Samples equal to their position, so a chunk shows exactly which audio it holds.
std::vector<float> numbered(std::uint64_t from, std::uint64_t to) {
  std::vector<float> v(to - from);
  // A float holds each whole number up to 16,777,216 exactly. The longest stream here, 600 s, ends
  // at 9,600,000, so neighbouring samples stay distinct.
  std::iota(v.begin(), v.end(), static_cast<float>(from));
  return v;
}

void expect_seamless(const std::vector<std::vector<float>>& chunks, std::uint64_t total) {
  std::uint64_t at = 0;
  for (const auto& chunk : chunks) {
    EXPECT_LE(chunk.size(), kMaxChunkSamples);
    // An assertion that stops the helper, because front() on an empty chunk is undefined.
    ASSERT_FALSE(chunk.empty());
    // The first sample must carry the running position, so a gap or an overlap between chunks
    // shows up at the next chunk.
    EXPECT_EQ(chunk.front(), static_cast<float>(at));
    at += chunk.size();
  }
  EXPECT_EQ(at, total);
}

std::vector<std::uint64_t> chunk_ends(const std::vector<std::vector<float>>& chunks,
                                      std::uint64_t from = 0) {
  std::vector<std::uint64_t> ends;
  // The running sum starts at `from`, so the chunks of a later call can be given absolute ends.
  for (const auto& chunk : chunks) ends.push_back(from += chunk.size());
  return ends;
}

TEST(LongFormChunker, FortySecondsOrLessIsOneChunkWithoutDetector) {
  test_support::ScriptedVad::Log log;
  LongFormChunker chunker(test_support::scripted_vad_factory({}, log));
  chunker.push_samples(numbered(0, kMaxChunkSamples));
  // 40 s is under the 45 s hold, so streaming returns before it needs a detector; cut_remaining
  // splits only above 40 s, so it does not need one either.
  EXPECT_TRUE(chunker.cut_while_streaming().empty());
  const auto chunks = chunker.cut_remaining();
  EXPECT_EQ(chunk_ends(chunks), std::vector<std::uint64_t>{kMaxChunkSamples});
  EXPECT_EQ(log.created, 0);
  EXPECT_EQ(chunker.base(), chunker.total());
}

// Speech 0-30 s, a pause 30-31 s, speech 31-44 s, silence 44-50 s, speech from 50 s.
float speaker(std::uint64_t sample) {
  const double t = static_cast<double>(sample) / kSecond;
  // 0.05 is below the quiet threshold and 0.9 above the speech one, so the edges of the segments
  // follow the times directly.
  return (t >= 30 && t < 31) || (t >= 44 && t < 50) ? 0.05f : 0.9f;
}

TEST(LongFormChunker, CutsWhileStreamingOnlyOnceSpeechResumes) {
  test_support::ScriptedVad::Log log;
  LongFormChunker chunker(test_support::scripted_vad_factory(speaker, log));
  std::vector<std::vector<float>> chunks;
  const std::uint64_t block = 4000;  // 250 ms
  std::uint64_t pushed = 0;
  // `pushed` lives outside the lambda, so each call carries on where the last one stopped. The
  // ends must be multiples of the block, or the push would overshoot them.
  const auto push_until = [&](std::uint64_t end) {
    for (; pushed < end; pushed += block) {
      chunker.push_samples(numbered(pushed, pushed + block));
      for (auto& chunk : chunker.cut_while_streaming()) chunks.push_back(std::move(chunk));
    }
  };
  push_until(50 * kSecond);          // 45 s held, but the speaker is silent at the end
  // These 4,000 samples equal the shortest-segment limit, which a segment has to exceed, so the
  // last segment still ends before the silence and no cut is allowed.
  push_until(50 * kSecond + block);  // 250 ms of new speech: not a segment yet
  EXPECT_TRUE(chunks.empty());
  // With 8,000 samples the new speech counts and reaches the end of the scored audio, which
  // releases the cut. The pause around 47 s is already closed as well, but it is more than 40 s
  // from the start.
  push_until(50 * kSecond + 2 * block);
  // The pause 30-31 s, narrowed by 30 ms of widening on each side, has its middle at 30.5 s.
  EXPECT_EQ(chunk_ends(chunks), std::vector<std::uint64_t>{488'000});

  // Then the middle of the 44-50 s pause, and 40 s into the speech after it.
  push_until(100 * kSecond);
  // 752,000 is 47 s, the middle of 44 to 50. The speech after it has no pause, so once more than
  // 45 s are held the fixed cut applies: 47 + 40 = 87 s, or 1,392,000.
  EXPECT_EQ(chunk_ends(chunks), (std::vector<std::uint64_t>{488'000, 752'000, 1'392'000}));
  for (auto& chunk : chunker.cut_remaining()) chunks.push_back(std::move(chunk));
  expect_seamless(chunks, 100 * kSecond);
  EXPECT_EQ(chunker.base(), 100 * kSecond);
  // One detector serves the whole stream, across the streaming calls and the final one.
  EXPECT_EQ(log.created, 1);
}

// What the streaming cut gives when every walk starts at the first frame.
std::vector<std::uint64_t> reference_cuts(std::span<const float> probabilities,
                                          std::uint64_t covered, std::uint64_t base) {
  const auto segments = speech_segments(probabilities, test_support::kScriptedFrame, covered);
  // The same conditions as in cut_while_streaming, here and in the loop, so that the only
  // difference between the two is where the walk begins.
  if (segments.empty() || segments.back().end != covered) return {};
  std::vector<std::uint64_t> out;
  for (std::uint64_t cut : choose_cut_points(cut_candidates(segments, covered), covered, base)) {
    if (covered - base <= kStreamingHoldSamples) break;
    // Moves `base` along as drain_chunk would, so the hold check sees what is left after this cut.
    // The list of cuts was computed before the loop and does not change.
    out.push_back(base = cut);
  }
  return out;
}

TEST(LongFormChunker, StreamingCutsMatchAWalkFromTheStart) {
  // Irregular talk: bursts and pauses of many lengths, some too short to count.
  const auto talk = [](std::uint64_t sample) {
    const std::uint64_t frame = sample / test_support::kScriptedFrame;
    // Dividing by 7 gives seven frames in a row the same score, and the multiplication scatters
    // the groups over 0 to 999. The talk looks irregular but is the same on each run.
    const std::uint64_t h = (frame / 7) * 2654435761u % 1000;
    // Of the 1,000 values 120 are quiet and 40 fall between the two thresholds, so the hysteresis
    // is exercised too.
    return h < 120 ? 0.1f : h < 160 ? 0.4f : 0.8f;
  };
  test_support::ScriptedVad::Log log;
  LongFormChunker chunker(test_support::scripted_vad_factory(talk, log));
  const std::uint64_t block = 4'800;  // 0.3 s
  std::uint64_t pushed = 0;
  int cuts = 0;
  while (pushed < 600 * kSecond) {
    chunker.push_samples(numbered(pushed, pushed + block));
    pushed += block;
    // Read before cutting, because cut_while_streaming moves it and the reference has to start
    // from the old value.
    const std::uint64_t base = chunker.base();
    const auto chunks = chunker.cut_while_streaming();
    const std::uint64_t covered =
        chunker.probabilities().size() * std::uint64_t{test_support::kScriptedFrame};
    // The chunker's own early exit: up to the hold it scores nothing, so there is nothing new to
    // compare.
    if (pushed - base <= kStreamingHoldSamples) continue;
    ASSERT_EQ(chunk_ends(chunks, base), reference_cuts(chunker.probabilities(), covered, base))
        << "at " << pushed;
    cuts += static_cast<int>(chunks.size());
  }
  // Two empty lists compare equal, so this makes sure that real cuts were compared as well.
  EXPECT_GT(cuts, 10);
}

TEST(LongFormChunker, VadFailureSendsTheRestInOnePiece) {
  const struct {
    std::string_view name;
    int fail_factory;  // 1: the factory fails
    int fail_call;     // the speech_probabilities call that fails (1-based), 0: none
  } cases[] = {{"detector cannot be made", 1, 0}, {"detector fails", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture capture;
    test_support::ScriptedVad::Log log;
    log.fail_factory = c.fail_factory == 1;
    log.fail_call = c.fail_call;
    LongFormChunker chunker(test_support::scripted_vad_factory(speaker, log));
    // 46 s is past the 45 s hold, so the detector is needed in this first streaming call and the
    // failure happens there.
    chunker.push_samples(numbered(0, 46 * kSecond));
    EXPECT_TRUE(chunker.cut_while_streaming().empty());
    EXPECT_TRUE(chunker.vad_failed());
    chunker.push_samples(numbered(46 * kSecond, 100 * kSecond));
    // Nothing is cut although 100 s are held: after a failure the detector is not tried again.
    EXPECT_TRUE(chunker.cut_while_streaming().empty());
    const auto chunks = chunker.cut_remaining();
    // The one case where a chunk may exceed 40 s.
    EXPECT_EQ(chunk_ends(chunks), std::vector<std::uint64_t>{100 * kSecond});
    const auto lines = capture.lines();
    // Exactly one warning, although three cutting calls were made; the later two skip the
    // detector.
    ASSERT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("WARN"); }),
              1);
    EXPECT_THAT(lines, testing::Contains(HasSubstr(
                           "WARN noru_app_lib::audio_toolkit::chunking Voice activity detection "
                           "failed at 46.0s; decoding the rest in one piece: scripted failure")));
  }
}

TEST(LongFormChunker, FinalPartialFrameIsPaddedWithZeros) {
  test_support::ScriptedVad::Log log;
  LongFormChunker chunker(test_support::scripted_vad_factory(speaker, log));
  const std::uint64_t total = 45 * kSecond + 100;
  // Ones, so that the zeros of the padding can be told from the audio.
  std::vector<float> ones(total, 1.0f);
  chunker.push_samples(ones);
  const auto covered = chunker.update_speech_probabilities(true);
  ASSERT_TRUE(covered.has_value());
  EXPECT_EQ(*covered, total);
  // One probability more than there are whole frames. This and the two index checks need 45 s to
  // be a whole number of scripted frames, so that the last frame holds exactly the extra 100
  // samples.
  EXPECT_EQ(chunker.probabilities().size(), total / test_support::kScriptedFrame + 1);
  ASSERT_EQ(log.last_call.size(), test_support::kScriptedFrame);
  // Index 99 is the last real sample and index 100 the first of the padding.
  EXPECT_EQ(log.last_call[99], 1.0f);
  EXPECT_EQ(log.last_call[100], 0.0f);
}

TEST(LongFormChunker, CutsSpeechSignalInItsSilences) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "Sentence number " + std::to_string(i) + " goes here. ";
  const std::vector<float> audio = speech_signal::encode_speech(text, "en", 16000);
  // More than 120 s of audio, so several cuts are certain to be needed.
  ASSERT_GT(audio.size(), 3 * kMaxChunkSamples);
  LongFormChunker chunker([]() -> Result<std::unique_ptr<vad::VadBackendDetector>> {
    return std::make_unique<vad::EarshotVad>();
  });
  std::vector<std::vector<float>> chunks;
  for (std::size_t at = 0; at < audio.size(); at += 1600) {
    // The last block takes what is left, which may be less than 100 ms.
    const std::size_t n = std::min<std::size_t>(1600, audio.size() - at);
    chunker.push_samples(std::span(audio).subspan(at, n));
    for (auto& chunk : chunker.cut_while_streaming()) chunks.push_back(std::move(chunk));
  }
  for (auto& chunk : chunker.cut_remaining()) chunks.push_back(std::move(chunk));
  ASSERT_GE(chunks.size(), 3u);
  std::vector<float> joined;
  for (const auto& chunk : chunks) {
    EXPECT_LE(chunk.size(), kMaxChunkSamples);
    joined.insert(joined.end(), chunk.begin(), chunk.end());
  }
  // Exact equality: the chunks put together are the input, with no sample lost, repeated or
  // changed.
  EXPECT_EQ(joined, audio);
  for (std::uint64_t end : chunk_ends(chunks)) {
    // The end of the audio is not a cut, and reading 320 samples past it would leave the vector.
    if (end == audio.size()) continue;
    SCOPED_TRACE(end);
    // 20 ms either side of a cut is silent: no word is split.
    for (std::uint64_t i = end - 320; i < end + 320; ++i) EXPECT_EQ(audio[i], 0.0f);
  }
}

}  // namespace
}  // namespace noru::chunking
