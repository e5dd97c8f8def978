// The recorder sink: the first-audio signal, the silence check, gating and the hand-back.

#include <cmath>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio_toolkit/audio/sink/recorder_sink.h"

namespace noru::audio {
namespace {

// Speech when the frame's first sample is at least 0.5; an error on NaN.
class ThresholdVad final : public vad::VoiceActivityDetector {
 public:
  Result<vad::VadFrame> push_frame(std::span<const float> frame) override {
    if (std::isnan(frame[0])) return fail(ErrorKind::InvalidInput, "bad sample");
    if (frame[0] >= 0.5f) return vad::VadFrame{vad::Speech{frame}};
    return vad::VadFrame{vad::Noise{}};
  }
  std::uint32_t frame_size() const override { return 4; }
  void reset() override {}
};

struct SinkRig {
  explicit SinkRig(bool gating) {
    RecorderSinkParts parts;
    parts.first_audio = std::promise<void>();
    arrived = parts.first_audio->get_future();
    parts.vad = LoadedVad{std::make_unique<ThresholdVad>(), 29, 104};
    parts.gating = gating;
    parts.plan = SpectrumPlan::make();
    parts.live_tap = [this](std::span<const float> block) {
      tapped.insert(tapped.end(), block.begin(), block.end());
    };
    sink = std::make_unique<RecorderSink>(std::move(parts));
  }
  std::future<void> arrived;
  std::vector<float> tapped;
  std::unique_ptr<RecorderSink> sink;
};

TEST(RecorderSink, SignalsTheFirstChunkAndKeepsOnlyValidFramesUngated) {
  SinkRig rig(false);
  EXPECT_FALSE(rig.sink->received_audio());
  const std::vector<float> last{0.0f, 0.0f, 0.0f, 0.0f};  // 2 valid frames, zero padded
  rig.sink->sink_on_audio_chunk(last, 2, 1);
  EXPECT_EQ(rig.arrived.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(rig.sink->received_audio());
  EXPECT_FALSE(rig.sink->has_signal());  // exact zeros
  rig.sink->sink_on_audio_chunk(std::vector<float>{0.0f, NAN, 0.0f, 0.0f}, 4, 1);
  EXPECT_TRUE(rig.sink->has_signal());  // a NaN is not silence
  EXPECT_EQ(rig.sink->take_samples().size(), 6u);
  EXPECT_EQ(rig.tapped.size(), 6u);
}

TEST(RecorderSink, GatingKeepsSpeechAndTheWholeChunkOnADetectorError) {
  SinkRig rig(true);
  rig.sink->sink_on_audio_chunk(std::vector<float>{0.1f, 0.1f, 0.1f, 0.1f}, 4, 1);
  rig.sink->sink_on_audio_chunk(std::vector<float>{0.9f, 0.9f, 0.9f, 0.9f}, 4, 1);
  rig.sink->sink_on_audio_chunk(std::vector<float>{NAN, 0.2f, 0.2f, 0.2f}, 4, 1);
  const auto samples = rig.sink->take_samples();
  ASSERT_EQ(samples.size(), 8u);
  EXPECT_EQ(samples[0], 0.9f);
  EXPECT_EQ(samples[7], 0.2f);
  EXPECT_EQ(rig.tapped.size(), 8u);
}

TEST(RecorderSink, IntoVadGivesTheDetectorBack) {
  SinkRig rig(true);
  LoadedVad back = RecorderSink::sink_into_vad(std::move(rig.sink));
  ASSERT_TRUE(back.detector);
  EXPECT_EQ(back.short_hangover_frames, 29u);
  EXPECT_EQ(back.long_hangover_frames, 104u);
}

}  // namespace
}  // namespace noru::audio
