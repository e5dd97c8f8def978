/*
 * Checks both 16-bit conversions against one table with the two ends of the range, zero and values
 * between. Expected values use the same float divisions, so exact equality holds.
 */
#include "audio_toolkit/audio/pipeline_audio.h"

#include <gtest/gtest.h>

namespace noru::audio {
namespace {

TEST(Pcm16ToFloat, EachRuleScalesByItsOwnFullScale) {
  const struct {
    std::int16_t value;
    float over_32768;
    float over_32767;
  } cases[] = {
      {-32768, -1.0f, -32768.0f / 32767.0f},
      {-1, -1.0f / 32768.0f, -1.0f / 32767.0f},
      {0, 0.0f, 0.0f},
      {16384, 0.5f, 16384.0f / 32767.0f},
      {32767, 32767.0f / 32768.0f, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(pcm16_to_float(c.value), c.over_32768);
    EXPECT_EQ(pcm16_to_float_symmetric(c.value), c.over_32767);
  }
  // -32768 / 32767 is about -1.00003.
  EXPECT_LT(pcm16_to_float_symmetric(-32768), -1.0f);
}

}  // namespace
}  // namespace noru::audio
