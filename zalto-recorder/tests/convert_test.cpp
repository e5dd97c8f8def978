/*
 * Holds the converter's vector paths to the scalar path, both for turning raw samples into floats
 * and for reducing frames to one channel by averaging or picking. Each comparison runs the same
 * input through two paths and hands the results to same_values, which compares bits. Broad input
 * comes from seeded random bytes, and the signed 64-bit tests add hand-chosen integers whose
 * expected floats are worked out apart from the converter, so the scalar path is itself checked
 * there. Paths the CPU cannot run are left out, so on a machine with neither vector path the
 * comparison loops have nothing to do.
 */
#include "capture/transport/convert.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zalto::recorder {
namespace {

// The sweeps below loop over this list, so a new encoding is covered only once it is added here.
constexpr SampleEncoding kEncodings[] = {
    SampleEncoding::U8,  SampleEncoding::I8,  SampleEncoding::U16, SampleEncoding::I16,
    SampleEncoding::U24, SampleEncoding::I24, SampleEncoding::U32, SampleEncoding::I32,
    SampleEncoding::U64, SampleEncoding::I64, SampleEncoding::F32, SampleEncoding::F64,
};

// The vector paths this CPU runs; each must give the scalar definition's bits.
std::vector<ConvertPath> vector_paths() {
  // Scalar is left out because it is the reference the others are compared with. The can_run check
  // matters: executing an instruction the CPU lacks would kill the whole test process.
  std::vector<ConvertPath> paths;
  for (ConvertPath p : {ConvertPath::Avx2, ConvertPath::Avx512})
    if (can_run(p)) paths.push_back(p);
  return paths;
}

const char* path_name(ConvertPath p) {
  switch (p) {
    case ConvertPath::Scalar: return "scalar";
    case ConvertPath::Avx2: return "avx2";
    case ConvertPath::Avx512: return "avx512";
  }
  return "?";
}

// Same bits, or both NaN (which NaN an addition passes on may differ with operand order).
::testing::AssertionResult same_values(const std::vector<float>& want,
                                       const std::vector<float>& got) {
  // Has to come before the loop, which indexes both vectors by the size of the first.
  if (want.size() != got.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i]) && std::isnan(got[i])) continue;
    // memcmp and not ==, which would take -0.0f and 0.0f as equal. A NaN on one side only also
    // ends up here and fails.
    if (std::memcmp(&want[i], &got[i], sizeof(float)) != 0)
      return ::testing::AssertionFailure()
             << "sample " << i << ": want " << want[i] << ", got " << got[i];
  }
  return ::testing::AssertionSuccess();
}

// Random bytes: every bit pattern of every container, NaN and infinities included.
std::vector<std::byte> random_bytes(std::size_t n, std::uint64_t seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes on every run and
  // a failure can be repeated.
  std::mt19937_64 rng(seed);
  std::vector<std::byte> out(n);
  for (auto& b : out) b = static_cast<std::byte>(rng() & 0xFF);
  return out;
}

TEST(ConvertPaths, ScalarAlwaysRunsAndTheBestPathRuns) {
  EXPECT_TRUE(can_run(ConvertPath::Scalar));
  EXPECT_TRUE(can_run(best_convert_path()));
}

// Lengths around the vector widths (tails of every size) from an unaligned start.
TEST(ConvertPaths, VectorPathsMatchScalarOnRandomRuns) {
  constexpr std::size_t kLengths[] = {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 33, 1029};
  for (ConvertPath path : vector_paths()) {
    for (SampleEncoding encoding : kEncodings) {
      const std::size_t width = sample_bytes(encoding);
      // Sized for the longest entry of kLengths plus the one sample the copy skips, so a longer
      // entry needs a larger buffer here. The seed depends on the encoding alone, which gives
      // every path the same bytes.
      const auto bytes = random_bytes((1029 + 1) * width, static_cast<std::uint64_t>(encoding) + 1);
      for (std::size_t n : kLengths) {
        SCOPED_TRACE(std::string(path_name(path)) + " encoding " +
                     std::to_string(static_cast<int>(encoding)) + " length " + std::to_string(n));
        // One sample in, so vector loads are not aligned to their width.
        std::vector<std::byte> src(bytes.begin() + static_cast<std::ptrdiff_t>(width),
                                   bytes.begin() + static_cast<std::ptrdiff_t>((n + 1) * width));
        // Both start from the same filler, so a sample that one path leaves unwritten shows up as
        // a 7 against the other's result. With n = 0 the vectors are empty, and the case only
        // exercises the call itself.
        std::vector<float> want(n, 7.0f), got(n, 7.0f);
        convert_samples(encoding, src.data(), n, want.data(), ConvertPath::Scalar);
        convert_samples(encoding, src.data(), n, got.data(), path);
        EXPECT_TRUE(same_values(want, got));
      }
    }
  }
}

// The values where a 64-bit conversion can go wrong: powers of two, the f32 rounding
// midpoints above 2^24 (ties, and one either side), values whose only difference from a
// midpoint is in their lowest bits, and the ends of the range.
std::vector<std::int64_t> wide_edge_values() {
  std::vector<std::int64_t> out = {0,
                                   1,
                                   -1,
                                   std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::min() + 1,
                                   std::numeric_limits<std::int64_t>::max(),
                                   std::numeric_limits<std::int64_t>::max() - 1};
  // Stopping at 62 keeps the sums inside int64: the largest base is 2^63 - 2^39, and the largest
  // offset there is 2^38 + 1.
  for (int k = 20; k <= 62; ++k) {
    const std::int64_t p = std::int64_t{1} << k;
    // A float has 24 significant bits, so at k = 24 neighbours are 2 apart and at k = 62 they are
    // 2^39 apart. Below 2^23 every integer is exact and a step of 1 is used.
    const std::int64_t ulp = k >= 23 ? std::int64_t{1} << (k - 23) : 1;  // f32 spacing above 2^k
    // Even and odd multiples make ties fall both ways: at k = 24, m = 0 gives the midpoint 2^24 +
    // 1, which goes down to 2^24, and m = 1 gives 2^24 + 3, which goes up to 2^24 + 4. From k = 23
    // on, the last multiple is the final float before 2^(k+1), so rounding up from it carries into
    // the exponent.
    for (std::int64_t m : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, std::int64_t{3},
                           (std::int64_t{1} << 23) - 1}) {
      const std::int64_t at = p + m * ulp;
      for (std::int64_t d :
           {std::int64_t{0}, ulp / 2, ulp / 2 - 1, ulp / 2 + 1, std::int64_t{-1}, std::int64_t{1},
            std::int64_t{2047}, std::int64_t{2048}, std::int64_t{4095}}) {
        out.push_back(at + d);
        out.push_back(-(at + d));
        out.push_back(at - d);
        out.push_back(-(at - d));
      }
    }
  }
  return out;
}

TEST(ConvertPaths, SixtyFourBitEdgesRoundOnceToNearestEven) {
  const std::vector<std::int64_t> signed_values = wide_edge_values();
  std::vector<std::uint64_t> unsigned_values;
  // Flipping the top bit shifts the signed range onto the unsigned one: 0 becomes 2^63 and
  // INT64_MIN becomes 0. One list of expected floats then serves both encodings.
  for (std::int64_t v : signed_values)
    unsigned_values.push_back(static_cast<std::uint64_t>(v) ^ 0x8000000000000000u);
  // The definition itself: the correctly rounded conversion, then the exact scale.
  std::vector<float> want;
  // Only the cast rounds. Scaling by a power of two changes just the exponent, and the results are
  // 0 or have magnitudes from 2^-63 to 1, all normal floats.
  for (std::int64_t v : signed_values) want.push_back(static_cast<float>(v) * 0x1p-63f);
  std::vector<float> scalar(signed_values.size());
  convert_samples(SampleEncoding::I64, signed_values.data(), signed_values.size(), scalar.data(),
                  ConvertPath::Scalar);
  ASSERT_TRUE(same_values(want, scalar));
  for (ConvertPath path : vector_paths()) {
    SCOPED_TRACE(path_name(path));
    std::vector<float> got(signed_values.size());
    convert_samples(SampleEncoding::I64, signed_values.data(), signed_values.size(), got.data(),
                    path);
    EXPECT_TRUE(same_values(want, got));
    convert_samples(SampleEncoding::U64, unsigned_values.data(), unsigned_values.size(), got.data(),
                    path);
    EXPECT_TRUE(same_values(want, got));
  }
}

TEST(ConvertPaths, RoundingTiesOfWideIntegersGoToEven) {
  // 2^53 + 2^29 + 1 catches a conversion that rounds twice. Going through double, the spacing
  // there is 2, so the final 1 is lost to a tie and exactly the midpoint 2^53 + 2^29 is left; the
  // step to float then rounds down to 2^53 instead of up to 2^53 + 2^30.
  const struct {
    const char* name;
    std::int64_t value;
    float want;  // before the 2^-63 scale
  } cases[] = {
      {"2^24 + 1 ties down to even", (1 << 24) + 1, 0x1p24f},
      {"2^24 + 3 ties up to even", (1 << 24) + 3, 0x1p24f + 4},
      {"2^53 + 2^29 ties down", (std::int64_t{1} << 53) + (std::int64_t{1} << 29), 0x1p53f},
      {"2^53 + 2^29 + 1 rounds up", (std::int64_t{1} << 53) + (std::int64_t{1} << 29) + 1,
       0x1p53f + 0x1p30f},
      {"-(2^60 + 2^36) + -1 rounds away", -((std::int64_t{1} << 60) + (std::int64_t{1} << 36)) - 1,
       -(0x1p60f + 0x1p37f)},
      {"INT64_MAX rounds up to 2^63", std::numeric_limits<std::int64_t>::max(), 0x1p63f},
      {"INT64_MIN is exact", std::numeric_limits<std::int64_t>::min(), -0x1p63f},
  };
  // Scalar takes part here, since the expected values are written out and not taken from it.
  for (ConvertPath path : {ConvertPath::Scalar, ConvertPath::Avx2, ConvertPath::Avx512}) {
    if (!can_run(path)) continue;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(path_name(path)) + ": " + c.name);
      // Eight copies, so the vector loop and not the tail converts them.
      std::vector<std::int64_t> src(16, c.value);
      std::vector<float> got(src.size());
      convert_samples(SampleEncoding::I64, src.data(), src.size(), got.data(), path);
      // The scale is exact, so INT64_MAX must come out as exactly 1.0 and INT64_MIN as exactly
      // -1.0.
      for (float g : got) EXPECT_EQ(g, c.want * 0x1p-63f);
    }
  }
}

TEST(ConvertPaths, ReductionsMatchScalarForEveryFrameWidth) {
  constexpr std::size_t kChannels[] = {1, 2, 3, 4, 5, 8, 1100};
  for (ConvertPath path : vector_paths()) {
    for (SampleEncoding encoding : kEncodings) {
      for (std::size_t channels : kChannels) {
        // Past the first stack chunk for narrow frames; a few frames for the widest.
        const std::size_t frames = channels > 8 ? 3 : 1500 / channels + 3;
        // One frame more than the outputs hold, to go with the 1 passed ahead of the frame count
        // in the calls below.
        const auto src = random_bytes((frames + 1) * channels * sample_bytes(encoding),
                                      channels * 31 + static_cast<std::uint64_t>(encoding));
        SCOPED_TRACE(std::string(path_name(path)) + " encoding " +
                     std::to_string(static_cast<int>(encoding)) + " channels " +
                     std::to_string(channels));
        std::vector<float> want(frames), got(frames);
        average_frames(encoding, src.data(), 1, frames, channels, want.data(), ConvertPath::Scalar);
        average_frames(encoding, src.data(), 1, frames, channels, got.data(), path);
        EXPECT_TRUE(same_values(want, got)) << "average";
        // The first and last channel are the two ends of a frame. For mono both are channel 0, and
        // the check simply runs twice.
        for (std::size_t channel : {std::size_t{0}, channels - 1}) {
          pick_channel(encoding, src.data(), 1, frames, channels, channel, want.data(),
                       ConvertPath::Scalar);
          pick_channel(encoding, src.data(), 1, frames, channels, channel, got.data(), path);
          EXPECT_TRUE(same_values(want, got)) << "channel " << channel;
        }
      }
    }
  }
}

// Stereo reduces in registers, sixteen or eight frames a step: frame counts with every tail.
TEST(ConvertPaths, StereoReductionsMatchScalarForEveryTail) {
  // Counts on and beside multiples of 8 reach each mix of steps: 47 is two steps of sixteen, one
  // of eight and seven frames left over. It is also the largest count, which the buffer below is
  // sized for.
  constexpr std::size_t kFrames[] = {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 47};
  for (ConvertPath path : vector_paths()) {
    for (SampleEncoding encoding : kEncodings) {
      const auto src = random_bytes((47 + 1) * 2 * sample_bytes(encoding),
                                    77 + static_cast<std::uint64_t>(encoding));
      for (std::size_t frames : kFrames) {
        SCOPED_TRACE(std::string(path_name(path)) + " encoding " +
                     std::to_string(static_cast<int>(encoding)) + " frames " +
                     std::to_string(frames));
        std::vector<float> want(frames, 7.0f), got(frames, 7.0f);
        average_frames(encoding, src.data(), 1, frames, 2, want.data(), ConvertPath::Scalar);
        average_frames(encoding, src.data(), 1, frames, 2, got.data(), path);
        EXPECT_TRUE(same_values(want, got)) << "average";
        for (std::size_t channel : {std::size_t{0}, std::size_t{1}}) {
          pick_channel(encoding, src.data(), 1, frames, 2, channel, want.data(),
                       ConvertPath::Scalar);
          pick_channel(encoding, src.data(), 1, frames, 2, channel, got.data(), path);
          EXPECT_TRUE(same_values(want, got)) << "channel " << channel;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zalto::recorder
