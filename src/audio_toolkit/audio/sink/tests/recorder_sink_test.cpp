// The recorder sink: the first-audio signal, the silence check, gating and the hand-back.

#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio_toolkit/audio/sink/recorder_sink.h"

namespace noru::audio {
namespace {

// Speech when the frame's first sample is at least 0.5; an error on NaN or, as the real
// detectors give, on a frame that is not 4 samples long.
class ThresholdVad final : public vad::VoiceActivityDetector {
 public:
  Result<vad::VadFrame> push_frame(std::span<const float> frame) override {
    if (frame.size() != 4) return fail(ErrorKind::InvalidInput, "expected 4 samples");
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
    parts.level_callback = [this](std::vector<float> bars) { levels.push_back(std::move(bars)); };
    parts.live_tap = [this](std::span<const float> block) {
      tapped.insert(tapped.end(), block.begin(), block.end());
    };
    sink = std::make_unique<RecorderSink>(std::move(parts));
  }
  std::future<void> arrived;
  std::vector<float> tapped;
  std::vector<std::vector<float>> levels;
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

// Chunks the detector does not frame and samples no microphone should give: every sample
// is kept (a gated chunk the detector refuses, whole), one analysis per 512 collected, and
// every bar a finite level in [0, 1].
TEST(RecorderSink, HostileChunksKeepEverySampleAndFiniteLevels) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kMax = std::numeric_limits<float>::max();
  const struct {
    const char* name;
    std::vector<float> pattern;  // repeated over the chunk
  } values[] = {
      {"speech", {0.5f, -0.5f}},
      {"NaN", {NAN}},
      {"+inf", {kInf}},
      {"-inf", {-kInf}},
      {"±inf", {kInf, -kInf}},
      {"huge", {kMax, kMax, -kMax}},
      {"NaN among speech", {0.5f, NAN, -0.5f, 0.25f}},
  };
  for (const std::size_t size : {1u, 511u, 513u, 4096u}) {
    for (const auto& v : values) {
      for (const bool gating : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << size << " samples of " << v.name << (gating ? ", gated" : ""));
        SinkRig rig(gating);
        std::vector<float> chunk(size);
        for (std::size_t i = 0; i < size; ++i) chunk[i] = v.pattern[i % v.pattern.size()];
        const std::size_t chunks = size == 1 ? 1100 : 4;
        for (std::size_t c = 0; c < chunks; ++c) rig.sink->sink_on_audio_chunk(chunk, size, 1);
        const auto kept = rig.sink->take_samples();
        ASSERT_EQ(kept.size(), chunks * size);
        EXPECT_EQ(std::memcmp(kept.data(), chunk.data(), size * sizeof(float)), 0);  // unchanged
        EXPECT_EQ(rig.tapped.size(), chunks * size);
        const std::size_t per_window = (kSpectrumWindow + size - 1) / size;
        EXPECT_EQ(rig.levels.size(), chunks / per_window);
        for (const auto& bars : rig.levels) {
          ASSERT_EQ(bars.size(), kSpectrumBands);
          for (const float bar : bars) {
            EXPECT_TRUE(std::isfinite(bar)) << bar;
            EXPECT_GE(bar, 0.0f);
            EXPECT_LE(bar, 1.0f);
          }
        }
      }
    }
  }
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
