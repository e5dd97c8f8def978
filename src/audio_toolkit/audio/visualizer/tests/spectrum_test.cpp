// The level meter's band table, bar shaping and analysis cadence.

#include <cmath>
#include <numbers>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio_toolkit/audio/visualizer/spectrum.h"

namespace noru::audio {
namespace {

// Bands are half-open ranges of bins, each starting where the one before ends, so no bin is
// counted twice or left out. With 512 samples at 16 kHz a bin is 31.25 Hz wide: bin 12 starts at
// 375 Hz and is the one that holds 400 Hz, and bin 128 is 4,000 Hz.
TEST(SpectrumBands, CoverFourHundredHertzToFourKilohertz) {
  const std::array<Band, 16> want{{{12, 13},
                                   {13, 14},
                                   {14, 16},
                                   {16, 20},
                                   {20, 24},
                                   {24, 29},
                                   {29, 34},
                                   {34, 41},
                                   {41, 49},
                                   {49, 57},
                                   {57, 67},
                                   {67, 77},
                                   {77, 88},
                                   {88, 101},
                                   {101, 114},
                                   {114, 128}}};
  EXPECT_EQ(spectrum_bands(), want);
}

std::optional<std::vector<float>> analyse(const std::vector<float>& samples) {
  SpectrumMeter meter(SpectrumPlan::make());
  return meter.push(samples);
}

TEST(SpectrumMeter, SilenceGivesNoBars) {
  auto bars = analyse(std::vector<float>(512, 0.0f));
  ASSERT_TRUE(bars);
  EXPECT_THAT(*bars, ::testing::Each(0.0f));
  EXPECT_EQ(bars->size(), 16u);
}

TEST(SpectrumMeter, AOneKilohertzToneLightsItsBand) {
  std::vector<float> tone(512);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = std::sin(2 * std::numbers::pi_v<float> * 1000.0f * static_cast<float>(i) / 16000);
  auto bars = analyse(tone);
  ASSERT_TRUE(bars);
  const auto top = std::max_element(bars->begin(), bars->end()) - bars->begin();
  // 1,000 Hz over 31.25 Hz per bin is bin 32, which falls in the seventh band, {29, 34}.
  EXPECT_EQ(top, 6);  // bins 29 to 34
  EXPECT_GT((*bars)[6], 0.5f);
  EXPECT_FLOAT_EQ((*bars)[5], 0.15f);  // smoothed from its right neighbour only
  EXPECT_EQ((*bars)[0], 0.0f);
}

TEST(SpectrumMeter, AnalysesEveryFiveHundredTwelveSamplesAndDropsTheRest) {
  SpectrumMeter meter(SpectrumPlan::make());
  const std::vector<float> quarter(256, 0.1f);
  EXPECT_FALSE(meter.push(quarter));
  EXPECT_TRUE(meter.push(quarter));
  EXPECT_FALSE(meter.push(quarter));
  // The 256 samples pending plus these 700 make 956; one window of 512 is analysed and 444 are
  // left over. Had they been kept, the next 256 would make 700 and complete a window, so the false
  // below shows that they were dropped.
  EXPECT_TRUE(meter.push(std::vector<float>(700, 0.1f)));
  EXPECT_FALSE(meter.push(quarter));  // the 444 beyond the window went with it
}

}  // namespace
}  // namespace noru::audio
