/*
 * Checks sample-rate conversion at two levels. The converters turn blocks of frames into output at
 * the new rate and keep history between calls; Resampler sits on top, takes input of varying
 * length, feeds the converter and cuts the output into chunks of a fixed size for a consumer. A
 * recording runs through push_input, then flush_tail to bring out the delayed end, then
 * emit_last_chunk for the padded remainder, and reset before the next one. Expected lengths are
 * the input length scaled by the rates and rounded down, plus the converter's delay.
 */
#include "capture/resampler/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zalto::recorder {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

// Keeps every chunk's valid samples, and the shape of each chunk.
struct Collector : ChunkConsumer {
  void on_chunk(std::span<const float> samples, std::size_t frames) override {
    chunk_sizes.push_back(samples.size());
    valid_frames.push_back(frames);
    // Samples per frame: a stereo chunk of 960 samples at 480 frames has 2. The last chunk of a
    // recording is padded to full size, so the valid count has to be scaled by this to cut the
    // padding off.
    const std::size_t slots = samples.size() / chunk_frames;
    all.insert(all.end(), samples.begin(), samples.end());
    valid.insert(valid.end(), samples.begin(), samples.begin() + static_cast<long>(frames * slots));
  }
  // Has to match the resampler's chunk size before any chunk arrives. Left at 1, a whole chunk
  // would count as one frame and the copy of the valid part could run past the end.
  std::size_t chunk_frames = 1;
  std::vector<std::size_t> chunk_sizes;
  std::vector<std::size_t> valid_frames;
  std::vector<float> all;
  std::vector<float> valid;
};

// Interleaved sine in which channel c has the amplitude divided by c + 1, so 0.5 and 0.25 for
// stereo. Mixed-up channels therefore show as a wrong level.
std::vector<float> sine(double hz, double rate, std::size_t frames, std::size_t channels = 1,
                        double amplitude = 0.5) {
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t c = 0; c < channels; ++c)
      out[i * channels + c] =
          static_cast<float>(amplitude / static_cast<double>(c + 1) *
                             std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return out;
}

// Level of one channel between two frame positions: stride is the channel count and offset the
// channel. The range must not be empty, since the sum is divided by its length.
double rms(const std::vector<float>& s, std::size_t from, std::size_t to, std::size_t stride = 1,
           std::size_t offset = 0) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = from; i < to; ++i, ++n) {
    const double v = s[i * stride + offset];
    sum += v * v;
  }
  return std::sqrt(sum / static_cast<double>(n));
}

// Meant for settings that create accepts: the result is dereferenced even after a failed
// expectation.
Resampler make(std::uint32_t in, std::uint32_t out, std::size_t slots, std::size_t chunk) {
  auto r = Resampler::create(in, out, slots, chunk);
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return std::move(*r);
}

// The rates are reduced by their common divisor and scaled up until the input block reaches the
// wanted size, 1024 by default. For 48000 to 16000 the ratio is 3:1, so 342 * 3 = 1026 frames in
// give 342 out. For 44100 to 16000 it is 441:160, and three times that is 1323 and 480. The delay
// is half the output block, here 171 and 240.
TEST(FftBlockSizes, FollowTheGcdOfTheRates) {
  EXPECT_EQ(fft_block_sizes(48000, 16000), (FftBlockSizes{1026, 342, 171}));
  EXPECT_EQ(fft_block_sizes(44100, 16000), (FftBlockSizes{1323, 480, 240}));
  EXPECT_EQ(fft_block_sizes(16000, 48000), (FftBlockSizes{1024, 3072, 1536}));
  EXPECT_EQ(fft_block_sizes(48000, 16000, 256), (FftBlockSizes{258, 86, 43}));
  EXPECT_EQ(fft_block_sizes(22050, 16000, 256), (FftBlockSizes{441, 320, 160}));
}

// Whole-number ratios take the decimating route; its output is the spectral route's up to
// float rounding, channel by channel, across partial blocks and a reset.
TEST(FftConverter, DecimatingRouteMatchesTheSpectralRoute) {
  const struct {
    std::uint32_t in, out;
    std::size_t channels;
    std::size_t sub_chunk = kConverterBlockFrames;  // below 1024: several blocks per call
    ConverterFilter filter = ConverterFilter::Smooth;
  } cases[] = {{48000, 16000, 2},
               {32000, 16000, 1},
               {96000, 16000, 1},
               {48000, 8000, 3},
               {48000, 16000, 1, 256},
               {96000, 16000, 2, 256},
               {8000, 16000, 1, 256},
               {48000, 16000, 1, 256, ConverterFilter::Steep},
               {96000, 16000, 2, 256, ConverterFilter::Steep}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.in << " -> " << c.out << " Hz, " << c.channels << " channels, sub-chunk "
                 << c.sub_chunk << ", filter " << static_cast<int>(c.filter));
    auto fast = make_fft_converter(c.in, c.out, c.channels, ConverterRoute::Automatic, c.sub_chunk,
                                   c.filter);
    auto spectral = make_fft_converter(c.in, c.out, c.channels, ConverterRoute::Spectral,
                                       c.sub_chunk, c.filter);
    ASSERT_TRUE(fast && spectral);
    // A fixed seed repeats the same noise in every run, so a failure can be reproduced.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> in(kConverterBlockFrames * c.channels);
    std::vector<float> a((*fast)->max_output_frames() * c.channels);
    std::vector<float> b((*spectral)->max_output_frames() * c.channels);
    ASSERT_EQ(a.size(), b.size());
    double worst = 0;
    std::size_t compared = 0;
    for (int call = 0; call < 24; ++call) {
      // Both converters are reset at the same call, so their histories stay comparable and the
      // second half starts from silence in both.
      if (call == 12) {  // a new recording
        (*fast)->reset();
        (*spectral)->reset();
      }
      for (float& v : in) v = noise(rng);
      // Calls 4, 9, 14 and 19 pass 300 valid frames in a buffer of full size.
      const std::size_t frames = call % 5 == 4 ? 300 : kConverterBlockFrames;
      auto got = (*fast)->process(in, frames, a);
      auto want = (*spectral)->process(in, frames, b);
      ASSERT_TRUE(got && want);
      // Checked before the samples, since comparing by index means nothing once the two routes
      // have emitted different amounts.
      ASSERT_EQ(*got, *want);
      for (std::size_t i = 0; i < *got * c.channels; ++i)
        worst = std::max(worst, static_cast<double>(std::abs(a[i] - b[i])));
      compared += *got;
    }
    // Every block the calls completed came out, however they fell across calls.
    const FftBlockSizes sizes = fft_block_sizes(c.in, c.out, c.sub_chunk);
    // Each half counts as twelve full calls although two of them are short, so a short call still
    // advances the input by a whole block. For 48000 to 16000 with 1024-frame calls, 12 * 1024 /
    // 1026 is 11 blocks of 342 frames, and 7524 frames for both halves. Dividing first drops the
    // unfinished block, which the reset discards.
    EXPECT_EQ(compared, 12 * kConverterBlockFrames / sizes.n_in * sizes.n_out * 2);
    EXPECT_GT(compared, 10 * (*fast)->max_output_frames());
    EXPECT_LT(worst, 1e-6);  // float rounding; a wrong kernel or fold is off by far more
  }
}

// Converters made over kept designs, one design per kind, run side by side as converters of
// their own would: the design is shared, the buffers and history are not.
TEST(FftConverter, ConvertersOverOneKeptDesignKeepTheirOwnHistory) {
  ConverterDesigns designs;
  auto first = make_fft_converter(designs, 48000, 16000, 1);
  auto second = make_fft_converter(designs, 48000, 16000, 2);
  ASSERT_TRUE(first && second);
  // The channel count is not part of what tells designs apart: mono and stereo share one entry.
  // Another route, another rate pair and another filter each add their own below.
  EXPECT_EQ(designs.size(), 1u);
  ASSERT_TRUE(make_fft_converter(designs, 48000, 16000, 1, ConverterRoute::Spectral));
  ASSERT_TRUE(make_fft_converter(designs, 44100, 16000, 1));
  ASSERT_TRUE(make_fft_converter(designs, 48000, 16000, 1, ConverterRoute::Automatic,
                                 kConverterBlockFrames, ConverterFilter::Steep));
  EXPECT_EQ(designs.size(), 4u);
  // A refused rate must not leave an entry behind.
  EXPECT_FALSE(make_fft_converter(designs, 0, 16000, 1));
  EXPECT_EQ(designs.size(), 4u);

  auto own_first = make_fft_converter(48000, 16000, 1);
  auto own_second = make_fft_converter(48000, 16000, 2);
  ASSERT_TRUE(own_first && own_second);
  const auto mono = sine(440, 48000, 6 * kConverterBlockFrames);
  const auto stereo = sine(1000, 48000, 6 * kConverterBlockFrames, 2);
  // Sized for stereo and reused for the mono converter, which fills just the front part.
  std::vector<float> out((*second)->max_output_frames() * 2), want(out.size());
  double worst = 0;
  for (std::size_t call = 0; call < 6; ++call) {
    const std::size_t at = call * kConverterBlockFrames;
    const std::span<const float> m(mono.data() + at, kConverterBlockFrames);
    const std::span<const float> st(stereo.data() + 2 * at, 2 * kConverterBlockFrames);
    // The two converters alternate block by block, so history kept in the shared design would mix
    // mono and stereo and differ from the separately made pair.
    for (auto [shared, own, in, ch] :
         {std::tuple{first->get(), own_first->get(), m, std::size_t{1}},
          std::tuple{second->get(), own_second->get(), st, std::size_t{2}}}) {
      auto got = shared->process(in, kConverterBlockFrames, out);
      auto expected = own->process(in, kConverterBlockFrames, want);
      ASSERT_TRUE(got && expected);
      ASSERT_EQ(*got, *expected);
      for (std::size_t i = 0; i < *got * ch; ++i)
        worst = std::max(worst, static_cast<double>(std::abs(out[i] - want[i])));
    }
  }
  EXPECT_LT(worst, 1e-6);
}

TEST(Resampler, ShortRecordingFlushesToItsLengthPlusTheDelay) {
  Resampler r = make(48000, 16000, 1, 160);
  Collector sink;
  sink.chunk_frames = 160;
  const auto input = sine(1000, 48000, 1000);
  ASSERT_TRUE(r.push_input(input, sink));
  // The first transform block takes 1026 frames, so 1000 are merely buffered.
  EXPECT_TRUE(sink.valid_frames.empty());  // no block was full yet
  ASSERT_TRUE(r.flush_tail(sink));
  r.emit_last_chunk(sink);
  EXPECT_EQ(r.input_frames_fed(), 1000u);
  // 1000 frames at a third of the rate are 333, rounded down, plus the delay of 171: 504 in total.
  // That fills three chunks of 160 and leaves 24 frames, so the last chunk ends in 136 zeros.
  EXPECT_EQ(r.output_frames_produced(), 333u + 171u);
  EXPECT_THAT(sink.valid_frames, ElementsAre(160, 160, 160, 24));
  EXPECT_THAT(sink.chunk_sizes, Each(160u));
  EXPECT_THAT(std::vector<float>(sink.all.end() - 136, sink.all.end()), Each(0.0f));
}

TEST(Resampler, EveryRatePairFlushesItsWholeTail) {
  // Pairs with a small common divisor have transform blocks of tens of thousands of frames.
  const std::pair<std::uint32_t, std::uint32_t> pairs[] = {
      {48000, 16000}, {44100, 16000}, {48000, 16001}, {48000, 15999},
      {48000, 22051}, {48000, 44101}, {44100, 47999}};
  for (const auto& [in, out] : pairs) {
    SCOPED_TRACE(fmt::format("{} -> {}", in, out));
    Resampler r = make(in, out, 1, 160);
    Collector sink;
    sink.chunk_frames = 160;
    // For 48000 to 16001 one transform block is 48000 frames, longer than these 30011, so the
    // output has to come from the flush.
    ASSERT_TRUE(r.push_input(sine(1000, in, 30011), sink));
    const auto flushed = r.flush_tail(sink);
    ASSERT_TRUE(flushed) << flushed.error().message;
    // Multiplies before dividing, so the rounding happens once: for 48000 to 16000 this gives
    // 10003 + 171 frames.
    EXPECT_EQ(r.output_frames_produced(), 30011ull * out / in + fft_block_sizes(in, out).delay);
  }
}

TEST(Resampler, EqualRatesPassSamplesThroughUnchanged) {
  Resampler r = make(16000, 16000, 2, 480);
  // With no converter there is no delay either, which is why the flush below adds no frames.
  EXPECT_FALSE(r.has_converter());
  Collector sink;
  sink.chunk_frames = 480;
  std::vector<float> input(2 * 1000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i) * 1e-4f - 0.1f;
  // 600 samples are 300 stereo frames, so the first chunk of 480 spans both pushes. The 1000
  // frames then make two full chunks and one with 40 valid frames.
  ASSERT_TRUE(r.push_input(std::span(input).first(600), sink));
  ASSERT_TRUE(r.push_input(std::span(input).subspan(600), sink));
  ASSERT_TRUE(r.flush_tail(sink));
  r.emit_last_chunk(sink);
  EXPECT_THAT(sink.valid_frames, ElementsAre(480, 480, 40));
  EXPECT_EQ(sink.valid, input);
}

TEST(Resampler, DelaysByHalfAnOutputBlock) {
  Resampler r = make(48000, 16000, 1, 100);
  Collector sink;
  sink.chunk_frames = 100;
  std::vector<float> input(48000, 0.0f);
  input[3000] = 1.0f;  // output frame 1000, plus the delay
  ASSERT_TRUE(r.push_input(input, sink));
  ASSERT_TRUE(r.flush_tail(sink));
  r.emit_last_chunk(sink);
  const auto peak = std::max_element(sink.valid.begin(), sink.valid.end()) - sink.valid.begin();
  EXPECT_EQ(peak, 1000 + 171);
  // One second of input gives 16000 frames and the delay is added at the end, so the peak is
  // shifted without shortening the recording.
  EXPECT_EQ(sink.valid.size(), 16000u + 171u);
}

// In the pass band the output is the input delayed by exactly the stated delay, also when
// n_out is odd (48 kHz to 8 kHz and to 44.1 kHz: 171 and 1029).
TEST(Resampler, SineKeepsItsAmplitudeAndPhaseAndAliasesAreSuppressed) {
  const struct {
    std::uint32_t in, out;
    std::size_t channels;
    double hz;
    double gain;  // expected output over input level
  } cases[] = {
      {48000, 16000, 1, 1000, 1.0},  {48000, 16000, 2, 1000, 1.0}, {44100, 16000, 1, 1000, 1.0},
      {16000, 48000, 1, 1000, 1.0},  {48000, 8000, 1, 1000, 1.0},  {48000, 44100, 2, 1000, 1.0},
      {48000, 16000, 1, 12000, 0.0},  // would alias to 4 kHz
      {48000, 16000, 1, 8500, 0.0},   // just above the output band
      {44100, 16000, 1, 15000, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in << " -> " << c.out << " Hz, " << c.channels
                                      << " channels, " << c.hz << " Hz");
    Resampler r = make(c.in, c.out, c.channels, 256);
    Collector sink;
    sink.chunk_frames = 256;
    const auto input = sine(c.hz, c.in, c.in, c.channels);
    ASSERT_TRUE(r.push_input(input, sink));
    // Steady state only: away from the start-up of the filter and the end of the input.
    const std::size_t from = c.out / 10, to = c.out / 2;
    ASSERT_GT(sink.valid.size() / c.channels, to);
    for (std::size_t ch = 0; ch < c.channels; ++ch) {
      // The level of a sine is its amplitude over the square root of 2: about 0.354 for the first
      // channel and 0.177 for the second.
      const double level = 0.5 / static_cast<double>(ch + 1) / std::sqrt(2.0);
      const double got = rms(sink.valid, from, to, c.channels, ch) / level;
      if (c.gain > 0) {
        EXPECT_NEAR(got, c.gain, 1e-3);
        const double delay = static_cast<double>(fft_block_sizes(c.in, c.out).delay);
        double residual = 0;
        for (std::size_t t = from; t < to; ++t) {
          // The ideal sine, read at the output time less the delay. A phase error leaves the level
          // alone but shows up in this difference.
          const double want =
              0.5 / static_cast<double>(ch + 1) *
              std::sin(2 * std::numbers::pi * c.hz * (static_cast<double>(t) - delay) / c.out);
          residual += std::pow(sink.valid[t * c.channels + ch] - want, 2);
        }
        residual = std::sqrt(residual / static_cast<double>(to - from)) / level;
        // -100 dB is an error of 1e-5 of the signal's level.
        EXPECT_LT(20 * std::log10(residual), -100.0) << "channel " << ch;
      } else {
        // An output of exact silence passes too, since its logarithm is minus infinity.
        EXPECT_LT(20 * std::log10(got), -100.0);
      }
    }
  }
}

TEST(Resampler, ResetStartsTheNextRecordingFromSilence) {
  Resampler r = make(48000, 16000, 1, 160);
  Collector first;
  first.chunk_frames = 160;
  ASSERT_TRUE(r.push_input(sine(1000, 48000, 5000), first));  // history left in the converter
  r.reset();
  Collector second;
  second.chunk_frames = 160;
  // Silent input makes leftovers of the first recording visible: a single non-zero sample below
  // would come from it. The frame count of 504 also shows that the counters started again.
  ASSERT_TRUE(r.push_input(std::vector<float>(1000, 0.0f), second));
  ASSERT_TRUE(r.flush_tail(second));
  r.emit_last_chunk(second);
  EXPECT_EQ(r.output_frames_produced(), 504u);
  EXPECT_EQ(second.valid.size(), 504u);
  EXPECT_THAT(second.valid, Each(0.0f));
}

// Produces nothing and fails when told to.
struct StubConverter : Converter {
  explicit StubConverter(bool fail) : fail(fail) {}
  noru::Result<std::size_t> process(std::span<const float>, std::size_t,
                                    std::span<float>) override {
    if (fail) return noru::fail(noru::ErrorKind::Internal, "boom");
    return std::size_t{0};
  }
  void reset() override {}
  // This size and the delay below are those of a 48000 to 16000 converter, the rates both tests
  // pass in.
  std::size_t max_output_frames() const override { return 342; }
  std::size_t delay_frames() const override { return 171; }
  bool fail;
};

TEST(Resampler, TailThatNeverEmergesIsReported) {
  Resampler r =
      Resampler::with_converter(std::make_unique<StubConverter>(false), 48000, 16000, 1, 160);
  Collector sink;
  ASSERT_TRUE(r.push_input(std::vector<float>(1000, 0.5f), sink));
  // The converter reports success with no output, so the flush has to give up by itself instead of
  // waiting for the 333 + 171 = 504 frames it expects.
  auto flushed = r.flush_tail(sink);
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().message, "resampler tail incomplete: 0 of 504 frames emerged");
}

TEST(Resampler, ConverterErrorsCarryTheirText) {
  Resampler pushed =
      Resampler::with_converter(std::make_unique<StubConverter>(true), 48000, 16000, 1, 160);
  Collector sink;
  // 2048 frames are enough to make the push call the converter. The 10 frames further down are
  // not, so there the push succeeds and the same error comes out of the flush.
  auto got = pushed.push_input(std::vector<float>(2048, 0.5f), sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "resampler error: boom");

  Resampler flushed =
      Resampler::with_converter(std::make_unique<StubConverter>(true), 48000, 16000, 1, 160);
  ASSERT_TRUE(flushed.push_input(std::vector<float>(10, 0.5f), sink));
  got = flushed.flush_tail(sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "resampler error: boom");
}

// Unusable rates and channel counts come back as an error value, whereas a chunk size of zero ends
// the process, as the death test below checks.
TEST(Resampler, RefusesWhatItCannotConvert) {
  EXPECT_FALSE(Resampler::create(0, 16000, 1, 160));
  EXPECT_FALSE(Resampler::create(48000, 16000, 0, 160));
  EXPECT_FALSE(Resampler::create(4294967291u, 16000, 1, 160));  // coprime: blocks of 4e9 frames
}

TEST(ResamplerDeathTest, ZeroChunkSizeIsAProgrammingError) {
  EXPECT_DEATH((void)Resampler::create(48000, 16000, 1, 0), "chunk size must be non-zero");
}

}  // namespace
}  // namespace zalto::recorder
