/*
 * Drives SmoothedVad over a scripted inner detector, so each test decides which frames count as
 * voiced and can tell from the samples which frames came back. The fixture's push() queues one
 * answer, sends one numbered frame and turns the result into a list of frame numbers. The script
 * and the reset counter belong to the fixture and are shared by reference with the detector that
 * the smoother owns. Together the tests follow the smoother from buffering through onset, speech
 * and hang-over back to noise, and also cover the frames() helper.
 */
#include "audio_toolkit/vad/smoothed_vad.h"

#include <deque>

#include <gtest/gtest.h>

namespace noru::vad {
namespace {

constexpr std::uint32_t kFrame = 256;

// Answers from a script: voiced, unvoiced or an error, one per frame.
class ScriptedDetector final : public VoiceActivityDetector {
 public:
  enum class Answer { Voiced, Unvoiced, Error };
  // Holds references, not copies: the smoother takes ownership of the detector, yet the test must
  // still add answers and read the reset count. Both targets have to outlive the detector.
  explicit ScriptedDetector(std::deque<Answer>& script, int& resets, std::uint32_t frame = kFrame)
      : script_(script), resets_(resets), frame_(frame) {}

  Result<VadFrame> push_frame(std::span<const float> frame) override {
    // A script that has run out answers Unvoiced, so a test can push frames without queuing
    // anything.
    const Answer a = script_.empty() ? Answer::Unvoiced : script_.front();
    if (!script_.empty()) script_.pop_front();
    if (a == Answer::Error) return fail(ErrorKind::Internal, "inner failed");
    if (a == Answer::Voiced) return VadFrame{Speech{frame}};
    return VadFrame{Noise{}};
  }
  std::uint32_t frame_size() const override { return frame_; }
  void reset() override { ++resets_; }

 private:
  std::deque<Answer>& script_;
  int& resets_;
  std::uint32_t frame_;
};

using Answer = ScriptedDetector::Answer;

class SmoothedVadTest : public ::testing::Test {
 protected:
  // Pushes frame number `next_` (every sample holds its number); returns the speech samples'
  // frame numbers, or nothing for Noise.
  std::optional<std::vector<int>> push(Answer a) {
    // One answer is queued per frame and the detector removes one per frame, so the script is
    // empty again after each push.
    script_.push_back(a);
    std::vector<float> frame(kFrame, static_cast<float>(next_++));
    auto got = vad_.push_frame(frame);
    EXPECT_TRUE(got.has_value());
    // EXPECT_TRUE does not stop the function, so an error has to be caught here before the variant
    // is read.
    if (!got || std::holds_alternative<Noise>(*got)) return std::nullopt;
    // The span borrows from the local frame or from the detector's buffer, so the numbers are
    // copied out before this function returns.
    const auto samples = std::get<Speech>(*got).samples;
    EXPECT_EQ(samples.size() % kFrame, 0u);
    std::vector<int> frames;
    // One sample per frame is enough, since all 256 samples of a frame carry the same number.
    for (std::size_t i = 0; i < samples.size(); i += kFrame)
      frames.push_back(static_cast<int>(samples[i]));
    return frames;
  }
  // Drops the returned frames, but the checks inside push() still run for each one.
  void push_n(Answer a, int n) {
    for (int i = 0; i < n; ++i) push(a);
  }
  // Half open: range(14, 44) holds 14 to 43, which is 30 frames.
  static std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
  }

  std::deque<Answer> script_;
  int resets_ = 0;
  int next_ = 0;
  // Declared last because its initialiser binds to script_ and resets_; it is also destroyed
  // first, while both still exist.
  SmoothedVad vad_{std::make_unique<ScriptedDetector>(script_, resets_)};
};

TEST(VadFrames, RoundsUpAtSixteenKilohertz) {
  const struct {
    std::uint32_t ms, frame_size, frames;
  } cases[] = {{450, 256, 29},  {1650, 256, 104}, {60, 256, 4}, {450, 512, 15},
               {1650, 512, 52}, {60, 512, 2},     {0, 512, 0},  {1, 16, 1}};
  // 450 ms is 7200 samples, or 28.125 frames of 256, hence 29. The last case, 16 samples in a
  // frame of 16, divides evenly and must not be rounded up to 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ms << " ms, " << c.frame_size);
    EXPECT_EQ(frames(c.ms, c.frame_size), c.frames);
  }
  EXPECT_DEATH(frames(450, 0), "VAD frame size must be non-zero");
}

TEST_F(SmoothedVadTest, DerivesItsCountsFromTheInnerFrameSize) {
  EXPECT_EQ(vad_.frame_size(), kFrame);
  EXPECT_EQ(vad_.prefill_frames(), 29u);
  EXPECT_EQ(vad_.hangover_frames(), 29u);
  EXPECT_EQ(vad_.onset_frames(), 4u);
  int resets = 0;
  // No frame is pushed into this one, so sharing the script does no harm. Doubling the frame size
  // to 512 roughly halves the counts.
  SmoothedVad wide(std::make_unique<ScriptedDetector>(script_, resets, 512));
  EXPECT_EQ(wide.prefill_frames(), 15u);
  EXPECT_EQ(wide.onset_frames(), 2u);
}

TEST_F(SmoothedVadTest, OnsetHandsOutThePreRollOnce) {
  push_n(Answer::Unvoiced, 40);  // frames 0..39: only the last 30 stay in the ring
  for (int i = 0; i < 3; ++i) EXPECT_EQ(push(Answer::Voiced), std::nullopt);
  // The fourth voiced frame: the ring's 30 frames, the four onset frames included.
  EXPECT_EQ(push(Answer::Voiced), range(14, 44));
  // Once in speech, a voiced frame comes back alone; the pre-roll is not repeated.
  EXPECT_EQ(push(Answer::Voiced), std::vector<int>{44});
}

TEST_F(SmoothedVadTest, ShortOnsetRunsStartOver) {
  push_n(Answer::Voiced, 3);
  EXPECT_EQ(push(Answer::Unvoiced), std::nullopt);
  push_n(Answer::Voiced, 3);
  // The unvoiced frame 3 set the run back to zero, so frames 4 to 6 count as 3 and not 6.
  EXPECT_EQ(vad_.state_snapshot()->onset_count, 3u);
  // Frame 7 completes the run of four. The broken first run is still in the ring, so the pre-roll
  // starts at frame 0.
  EXPECT_EQ(push(Answer::Voiced), range(0, 8));
}

TEST_F(SmoothedVadTest, HangoverCarriesThroughThenEnds) {
  push_n(Answer::Voiced, 4);
  for (int i = 0; i < 29; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(push(Answer::Unvoiced), std::vector<int>{4 + i});
  }
  EXPECT_EQ(push(Answer::Unvoiced), std::nullopt);  // frame 33
  const auto s = *vad_.state_snapshot();
  EXPECT_FALSE(s.in_speech);
  EXPECT_EQ(s.pending_frames, 1u);
  // A second onset: frames 33..37, not the hang-over frames already handed out.
  push_n(Answer::Voiced, 3);
  EXPECT_EQ(push(Answer::Voiced), range(33, 38));
}

TEST_F(SmoothedVadTest, InnerErrorPassesThroughAndTheFrameStays) {
  push(Answer::Voiced);
  // Goes round push(), which expects a result and would report the error as a failure.
  script_.push_back(Answer::Error);
  std::vector<float> frame(kFrame, 1.0f);
  auto got = vad_.push_frame(frame);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "inner failed");
  // Keeps the numbering in step with the frame that did not go through push().
  ++next_;
  const auto s = *vad_.state_snapshot();
  // The frame was buffered although the inner detector failed on it, but it counts neither as
  // voiced nor towards the onset.
  EXPECT_EQ(s.pending_frames, 2u);
  EXPECT_EQ(s.pending_voiced, 1u);
  EXPECT_EQ(s.onset_count, 1u);
}

TEST_F(SmoothedVadTest, ResetClearsStateAndKeepsTheCounts) {
  vad_.set_hangover_frames(2);
  push_n(Answer::Voiced, 5);
  vad_.reset();
  EXPECT_EQ(resets_, 1);
  const auto s = *vad_.state_snapshot();
  EXPECT_EQ(s.pending_frames, 0u);
  EXPECT_EQ(s.onset_count, 0u);
  EXPECT_EQ(s.hangover_left, 0u);
  EXPECT_FALSE(s.in_speech);
  EXPECT_EQ(vad_.hangover_frames(), 2u);
  // After the reset the frames before it are gone and the shorter hang-over holds.
  push_n(Answer::Voiced, 3);
  // Frames 0 to 4 came before the reset, so the new pre-roll begins at 5 and ends with the fourth
  // voiced frame, 8.
  EXPECT_EQ(push(Answer::Voiced), range(5, 9));
  EXPECT_TRUE(push(Answer::Unvoiced).has_value());
  EXPECT_TRUE(push(Answer::Unvoiced).has_value());
  EXPECT_EQ(push(Answer::Unvoiced), std::nullopt);
}

TEST_F(SmoothedVadTest, NewHangoverWaitsForTheNextVoicedFrame) {
  push_n(Answer::Voiced, 4);
  push(Answer::Unvoiced);
  vad_.set_hangover_frames(1);
  // The first unvoiced frame took the counter from 29 to 28; the new setting leaves a hang-over
  // that is already running alone.
  EXPECT_EQ(vad_.state_snapshot()->hangover_left, 28u);
  push(Answer::Unvoiced);
  EXPECT_EQ(vad_.state_snapshot()->hangover_left, 27u);
  push(Answer::Voiced);
  // A voiced frame reloads the counter, now from the new setting of 1.
  EXPECT_EQ(vad_.state_snapshot()->hangover_left, 1u);
  EXPECT_TRUE(vad_.is_voice(std::vector<float>(kFrame)).value());  // the last hang-over frame
  EXPECT_FALSE(vad_.is_voice(std::vector<float>(kFrame)).value());
}

}  // namespace
}  // namespace noru::vad
