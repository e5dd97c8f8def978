/*
 * Saves files into a temporary directory and compares what lands on disk byte by byte: the header,
 * the size fields and the converted samples. The refusal cases also check that an existing file
 * keeps its content and that nothing new is created.
 */
#include "audio_toolkit/audio/utils.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"

namespace noru {
namespace {

using test_support::read_file;
using test_support::TempDir;

// Reads little-endian by starting at the highest byte and shifting it up: 24 7d 00 00 gives
// 0x00007d24, which is 32,036.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

TEST(SaveWavFile, WritesTheCanonicalHeader) {
  TempDir dir;
  test_support::LogCapture logs;
  ASSERT_TRUE(save_wav_file(dir / "empty.wav", {}));
  // The explicit length of 44 is needed because the literal holds zero bytes, at which a plain
  // string conversion would stop. With no samples the RIFF size is 0x24, or 36.
  EXPECT_EQ(read_file(dir / "empty.wav"),
            std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0"
                        "\x02\0\x10\0data\0\0\0\0",
                        44));
  EXPECT_EQ(logs.lines().back(),
            fmt::format("DEBUG noru_app_lib::audio_toolkit::audio::utils Saved WAV file: \"{}\"",
                        (dir / "empty.wav").string()));

  const std::vector<float> second(16'000, 0.25f);
  ASSERT_TRUE(save_wav_file(dir / "second.wav", second));
  const std::string bytes = read_file(dir / "second.wav");
  // 16,000 samples of 2 bytes make 32,000 data bytes, plus 44 for the header. The RIFF size leaves
  // out the first 8 bytes, hence 32,036.
  EXPECT_EQ(bytes.size(), 32'044u);
  EXPECT_EQ(u32_at(bytes, 4), 32'036u);
  EXPECT_EQ(u32_at(bytes, 40), 32'000u);
}

// The scale is 32,767 on both sides, so -1 gives -32,767 and only inputs below -1 can reach
// -32,768. 0.5 scales to 16,383.5 and loses its fraction.
TEST(SaveWavFile, ConvertsSamplesByClampingAndTruncating) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in;
    std::int16_t out;
  } cases[] = {{1.0f, 32767},   {-1.0f, -32767},    {0.5f, 16383},   {1.5f, 32767},
               {-1.5f, -32768}, {2.0f, 32767},      {-2.0f, -32768}, {inf, 32767},
               {-inf, -32768},  {std::nanf(""), 0}, {0.0f, 0},       {-0.00002f, 0}};
  std::vector<float> samples;
  for (const auto& c : cases) samples.push_back(c.in);
  TempDir dir;
  ASSERT_TRUE(save_wav_file(dir / "t.wav", samples));
  const std::string bytes = read_file(dir / "t.wav");
  ASSERT_EQ(bytes.size(), 44 + 2 * samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(cases[i].in);
    // The casts to unsigned char stop a byte of 0x80 or more from being sign-extended over the
    // other half.
    const auto got =
        static_cast<std::int16_t>(static_cast<unsigned char>(bytes[44 + 2 * i]) |
                                  (static_cast<unsigned char>(bytes[45 + 2 * i]) << 8));
    EXPECT_EQ(got, cases[i].out);
  }
}

TEST(SaveWavFile, RefusesWithoutTouchingTheDisk) {
  TempDir dir;
  test_support::write_file(dir / "taken.wav", "someone's recording");
  const std::vector<float> one(1, 0.1f);
  auto taken = save_wav_file(dir / "taken.wav", one);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, ErrorKind::AlreadyExists);
  EXPECT_EQ(read_file(dir / "taken.wav"), "someone's recording");

  auto missing = save_wav_file(dir / "no" / "such.wav", one);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::Io);
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));

  // Never read: the count alone is refused before the file is made.
  const float sample = 0;
  auto too_long =
      save_wav_file(dir / "long.wav", std::span<const float>(&sample, kMaxWavSamples + 1));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, ErrorKind::InvalidInput);
  EXPECT_FALSE(std::filesystem::exists(dir / "long.wav"));
}

}  // namespace
}  // namespace noru
