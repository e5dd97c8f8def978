#include "audio_toolkit/audio/decode/decode.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/env/env.h"
#include "core/process/process.h"
#include "noru_test/log_capture.h"
#include "noru_test/sanitizer.h"
#include "noru_test/temp_dir.h"
#include "zalto_recorder/fft_converter.h"

namespace noru::decode {
namespace {

using noru::test_support::TempDir;
using noru::test_support::write_file;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kTarget = "noru_app_lib::audio_toolkit::audio::decode";

void put_u16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, v & 0xffff);
  put_u16(out, v >> 16);
}

// A WAV file of interleaved 32-bit float frames.
std::string float_wav(std::uint32_t rate, std::uint32_t channels,
                      const std::vector<float>& interleaved) {
  const auto data_bytes = static_cast<std::uint32_t>(interleaved.size() * 4);
  std::string out = "RIFF";
  put_u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 3);  // IEEE float
  put_u16(out, channels);
  put_u32(out, rate);
  put_u32(out, rate * channels * 4);
  put_u16(out, channels * 4);
  put_u16(out, 32);
  out += "data";
  put_u32(out, data_bytes);
  const std::size_t at = out.size();
  out.resize(at + data_bytes);
  if (data_bytes != 0) std::memcpy(out.data() + at, interleaved.data(), data_bytes);
  return out;
}

double tone(double amplitude, double hz, double seconds) {
  return amplitude * std::sin(2 * std::numbers::pi * hz * seconds);
}

// `channels` copies of a tone, channel c at amplitude (c + 1) / 10, so the mean is a tone of
// amplitude (channels + 1) / 20.
std::vector<float> tone_frames(std::uint32_t rate, std::uint32_t channels, std::size_t frames,
                               double hz) {
  std::vector<float> out;
  out.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::uint32_t c = 0; c < channels; ++c)
      out.push_back(static_cast<float>(tone((c + 1) / 10.0, hz, static_cast<double>(i) / rate)));
  return out;
}

// The largest difference from the expected 16 kHz tone, away from both ends (the converter's
// filter rings there against the silence beyond the file).
double worst_tone_error(const std::vector<float>& got, double amplitude, double hz) {
  double worst = 0;
  for (std::size_t k = 200; k + 200 < got.size(); ++k)
    worst = std::max(worst, std::abs(got[k] - tone(amplitude, hz, k / 16000.0)));
  return worst;
}

TEST(DecodeAudioFile, GivesCeilOfFramesTimesRateRatioMonoSamples) {
  const struct {
    std::uint32_t rate, channels;
    std::size_t frames;
    std::size_t expected;
  } cases[] = {
      {16000, 1, 1000, 1000},   {48000, 2, 48000, 16000}, {44100, 1, 44100, 16000},
      {44100, 1, 1, 1},         {22050, 2, 12345, 8958},  {8000, 1, 4001, 8002},
      {32000, 1, 20001, 10001}, {96000, 3, 96001, 16001}, {16000, 6, 700, 700},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.rate << " Hz, " << c.channels << " channels, " << c.frames << " frames");
    const auto path = dir / "clip.wav";
    write_file(path, float_wav(c.rate, c.channels, tone_frames(c.rate, c.channels, c.frames, 440)));
    auto got = decode_audio_file(path);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->size(), c.expected);
    // Each sample the plain mean of the channels, on time: a sample late or early is off by
    // more than 0.01 at 440 Hz.
    const double amplitude = (c.channels + 1) / 20.0;
    if (c.rate == 16000) {
      for (std::size_t k = 0; k < got->size(); ++k)
        ASSERT_NEAR((*got)[k], tone(amplitude, 440, k / 16000.0), 1e-6) << k;
    } else {
      EXPECT_LT(worst_tone_error(*got, amplitude, 440), 0.01);
    }
  }
}

TEST(DecodeAudioFile, ConverterDelayFollowsTheQuarterChunkBlocks) {
  const struct {
    std::uint32_t rate;
    std::size_t fft_in, fft_out, delay;
  } cases[] = {{8000, 256, 512, 256}, {22050, 441, 320, 160}, {32000, 256, 128, 64},
               {44100, 441, 160, 80}, {48000, 258, 86, 43},   {96000, 258, 43, 21}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const auto sizes = zalto::recorder::fft_block_sizes(
        c.rate, TARGET_SAMPLE_RATE, CONVERTER_CHUNK_FRAMES / CONVERTER_SUB_CHUNKS);
    EXPECT_EQ(sizes, (zalto::recorder::FftBlockSizes{c.fft_in, c.fft_out, c.delay}));
  }
}

// The band speech needs, whatever the source rate: tones to 7 kHz come out within 0.5 dB of
// their level, and those from 8 kHz on, which at 16 kHz can only come out as aliases, at
// least 60 dB below it. Levels are taken away from both ends, past the filter's start-up.
TEST(DecodeAudioFile, KeepsTheBandTo7KilohertzAndStopsAliasesFrom8) {
  const struct {
    double hz;
    bool passes;
  } tones[] = {{1000, true},  {6500, true},   {7000, true},  {8500, false},
               {9000, false}, {10500, false}, {12000, false}};
  TempDir dir;
  const double level = 0.1 / std::sqrt(2.0);  // the RMS of tone_frames' mono tone
  for (const std::uint32_t rate : {48000u, 44100u, 32000u, 22050u}) {
    for (const auto& t : tones) {
      if (t.hz >= rate / 2.0) continue;
      SCOPED_TRACE(::testing::Message() << rate << " Hz source, " << t.hz << " Hz tone");
      write_file(dir / "tone.wav", float_wav(rate, 1, tone_frames(rate, 1, rate / 2, t.hz)));
      auto got = decode_audio_file(dir / "tone.wav");
      ASSERT_TRUE(got) << got.error().message;
      ASSERT_EQ(got->size(), 8000u);
      double sum = 0;
      for (std::size_t k = 1000; k < 7000; ++k) sum += (*got)[k] * (*got)[k];
      const double db = 20 * std::log10(std::sqrt(sum / 6000) / level);
      if (t.passes) {
        EXPECT_NEAR(db, 0.0, 0.5);
      } else {
        EXPECT_LT(db, -60.0);
      }
    }
  }
}

TEST(DecodeAudioFile, RecognisesContentWhateverTheName) {
  TempDir dir;
  const std::string wav = float_wav(16000, 1, tone_frames(16000, 1, 320, 440));
  for (const char* name : {".wav", "CLIP.WAV", "clip.mp3", "clip", "a.b.c"}) {
    SCOPED_TRACE(name);
    write_file(dir / name, wav);
    auto got = decode_audio_file(dir / name);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->size(), 320u);
  }
}

TEST(DecodeAudioFile, RefusesWhatIsNotAudio) {
  TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    const char* message;  // the start of the error text
  } cases[] = {
      {"empty.wav", "", "Not a supported audio or video file: "},
      {"notes.txt", std::string(4000, 'x'), "Not a supported audio or video file: "},
      {"silent.wav", float_wav(44100, 2, {}), "The file has no audio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.name, c.bytes);
    auto got = decode_audio_file(dir / c.name);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message, StartsWith(c.message));
  }
  const auto missing = dir / "missing.wav";
  auto got = decode_audio_file(missing);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Io);
  EXPECT_EQ(got.error().message, "Failed to open " + missing.string());
  EXPECT_THAT(got.error().causes, Contains(HasSubstr("No such file")));
  // A folder where the file should be.
  EXPECT_FALSE(decode_audio_file(dir.path()));
}

// What a damaged disk or a hostile page could hand over: a header that lies, a file cut short,
// something that is not a regular file. Each gives its samples or an error, never a hang.
TEST(DecodeAudioFile, HostileFilesEndInSamplesOrAnError) {
  const std::string tone = float_wav(44100, 1, tone_frames(44100, 1, 4410, 440));
  const auto with_u32 = [](std::string bytes, std::size_t at, std::uint32_t v) {
    std::string le;
    put_u32(le, v);
    return bytes.replace(at, 4, le);
  };
  constexpr std::size_t kChannelsAt = 22, kRateAt = 24, kDataSizeAt = 40;
  const auto with_channels = [&](std::uint16_t n) {
    std::string le;
    put_u16(le, n);
    return tone.substr(0, kChannelsAt) + le + tone.substr(kChannelsAt + 2);
  };
  const struct {
    const char* name;
    std::string bytes;
    std::size_t samples;  // 0: an error starting with `message`
    const char* message;
  } cases[] = {
      {"header cut", tone.substr(0, 30), 0, "Not a supported audio or video file: "},
      {"cut in a sample", tone.substr(0, 44 + 4 * 1000 + 3), 363, ""},
      {"claims 4 GiB", with_u32(tone, kDataSizeAt, 0xFFFFFFFF), 1600, ""},
      {"garbage after", tone + std::string(3001, '\x5a'), 0, ""},
      {"0 channels", with_channels(0), 0, "The file's audio format is not supported: "},
      {"7 channels", with_channels(7), 0, ""},
      {"0 Hz", with_u32(tone, kRateAt, 0), 0, "Not a supported audio or video file: "},
      {"1 Hz", with_u32(tone.substr(0, 44 + 4 * 3), kRateAt, 1), 48000, ""},
      {"768 kHz", with_u32(tone, kRateAt, 768000), 92, ""},
      {"768,001 Hz", with_u32(tone, kRateAt, 768001), 0,
       "The file's audio format is not supported: a sample rate of 768001 Hz"},
      {"6 MHz", with_u32(tone, kRateAt, 6069572), 0,
       "The file's audio format is not supported: a sample rate of 6069572 Hz"},
      {"4 GHz", with_u32(tone, kRateAt, 4000000000u), 0, "Not a supported audio or video file: "},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "hostile.wav", c.bytes);
    auto got = decode_audio_file(dir / "hostile.wav");
    if (c.samples == 0 && *c.message) {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error().message, StartsWith(c.message));
    } else if (c.samples > 0) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->size(), c.samples);
    } else {
      EXPECT_TRUE(got || !got.error().message.empty());
    }
  }

  // A pipe with nobody writing is an empty file, not a wait for a writer that never comes.
  const auto fifo = dir / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto got = decode_audio_file(fifo);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message, StartsWith("Not a supported audio or video file: "));
  // A folder given as the file.
  got = decode_audio_file(dir.path());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Failed to open " + dir.path().string());
}

// A 1 Hz file of 64 KiB asks for 1 GiB of samples: where that is more than memory, the
// caller gets an error, and the process goes on.
#if !NORU_TEST_UNDER_ASAN
TEST(DecodeAudioFile, AResultLargerThanMemoryIsAnError) {
  TempDir dir;
  write_file(dir / "long.wav", float_wav(1, 1, std::vector<float>(16384, 0.5f)));
  const auto decode_in_512_mib = [&] {
    const rlimit limit{std::size_t{512} << 20, std::size_t{512} << 20};
    ::setrlimit(RLIMIT_AS, &limit);
    auto got = decode_audio_file(dir / "long.wav");
    return !got && got.error().message == "Failed to decode the file: out of memory";
  };
  EXPECT_EXIT(std::_Exit(decode_in_512_mib() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
#endif

// The codec registry and the probe table are shared: two decodes at once give what each
// gives alone.
TEST(DecodeAudioFile, TwoThreadsDecodeAtOnce) {
  TempDir dir;
  write_file(dir / "a.wav", float_wav(48000, 2, tone_frames(48000, 2, 48000, 440)));
  write_file(dir / "b.wav", float_wav(22050, 1, tone_frames(22050, 1, 12345, 440)));
  const auto alone_a = decode_audio_file(dir / "a.wav");
  const auto alone_b = decode_audio_file(dir / "b.wav");
  ASSERT_TRUE(alone_a && alone_b);
  for (int round = 0; round < 4; ++round) {
    Result<std::vector<float>> a, b;
    std::thread other([&] { a = decode_audio_file(dir / "a.wav"); });
    b = decode_audio_file(dir / "b.wav");
    other.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *alone_a);
    EXPECT_EQ(*b, *alone_b);
  }
}

// Fixtures in real codecs come from the ffmpeg tool; without it these cases are skipped.
class WithFfmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = find_on_path(process_environment(), "ffmpeg");
    if (!found) GTEST_SKIP() << "the ffmpeg tool is not installed: no codec fixtures";
    ffmpeg_ = *found;
  }

  // Runs ffmpeg quietly with `args`, then the output file `name` in the temporary folder.
  std::filesystem::path make(const std::string& name, std::vector<std::string> args) {
    std::vector<std::string> argv = {"-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back((dir_ / name).string());
    SpawnOptions options{.program = ffmpeg_.string(), .args = argv};
    options.in = options.out = Stdio::Null;
    auto child = Process::spawn(options);
    EXPECT_TRUE(child) << child.error().message;
    if (child) {
      auto status = child->wait();
      EXPECT_TRUE(status && status->success()) << "ffmpeg failed making " << name;
    }
    return dir_ / name;
  }

  // One second of a 440 Hz tone at `rate`, `channels` channels, as ffmpeg input arguments.
  static std::vector<std::string> tone_input(std::uint32_t rate, int channels = 2,
                                             double seconds = 1) {
    return {"-f",  "lavfi",
            "-i",  fmt::format("sine=frequency=440:sample_rate={}:duration={}", rate, seconds),
            "-ac", std::to_string(channels)};
  }
  static std::vector<std::string> plus(std::vector<std::string> a,
                                       const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  TempDir dir_;
  std::filesystem::path ffmpeg_;
};

// Lossless formats keep the exact length; lossy ones keep the encoder's leading delay and
// trailing fill (no gapless trimming), so they come out longer than the second they hold.
TEST_F(WithFfmpeg, DecodesEveryContainerAndCodec) {
  const struct {
    const char* name;
    std::vector<std::string> codec;
    std::uint32_t rate;
    bool exact;
  } cases[] = {
      {"a.flac", {}, 44100, true},
      {"a.aiff", {}, 48000, true},
      {"a.wav", {"-c:a", "adpcm_ms"}, 22050, false},
      {"a.m4a", {"-c:a", "alac"}, 44100, true},
      {"a.mp3", {"-c:a", "libmp3lame"}, 44100, false},
      {"a.m4a", {"-c:a", "aac"}, 44100, false},
      {"a.aac", {"-c:a", "aac"}, 48000, false},
      {"a.mov", {"-c:a", "aac"}, 32000, false},
      {"a.ogg", {"-c:a", "libvorbis"}, 44100, false},
      {"a.opus", {"-c:a", "libopus"}, 48000, false},
      {"a.mka", {"-c:a", "libopus"}, 48000, false},
      {"a.webm", {"-c:a", "libvorbis"}, 48000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " " << ::testing::PrintToString(c.codec));
    const auto path = make(c.name, plus(tone_input(c.rate), c.codec));
    auto got = decode_audio_file(path);
    ASSERT_TRUE(got) << got.error().message;
    if (c.exact) {
      EXPECT_EQ(got->size(), 16000u);
    } else {
      EXPECT_GE(got->size(), 16000u);
      EXPECT_LT(got->size(), 17000u);
    }
    // ffmpeg's sine has amplitude 1/8, spread at -3 dB on two channels: the mean's level is
    // 0.0625 RMS through every codec.
    double sum = 0;
    for (std::size_t k = 2000; k < 14000; ++k) sum += (*got)[k] * (*got)[k];
    EXPECT_NEAR(std::sqrt(sum / 12000), 0.0625, 0.01);
  }
}

TEST_F(WithFfmpeg, LossyFormatsKeepTheEncoderDelay) {
  for (auto [name, codec] : {std::pair{"d.mp3", "libmp3lame"}, std::pair{"d.m4a", "aac"},
                             std::pair{"d.opus", "libopus"}}) {
    SCOPED_TRACE(name);
    auto got = decode_audio_file(make(name, plus(tone_input(48000), {"-c:a", codec})));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_GT(got->size(), 16000u + 300u);  // priming samples and padding, at 16 kHz
  }
}

TEST_F(WithFfmpeg, TakesTheAudioTrackOfAVideo) {
  const std::vector<std::string> video = {"-f", "lavfi", "-i",
                                          "testsrc=size=64x48:rate=5:duration=1"};
  const auto with_audio =
      make("v.mp4", plus(plus(video, tone_input(44100)),
                         {"-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac"}));
  auto got = decode_audio_file(with_audio);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_GE(got->size(), 16000u);

  auto none = decode_audio_file(make("silent.mp4", plus(video, {"-c:v", "mpeg4"})));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "The file has no audio track");
}

TEST_F(WithFfmpeg, RefusesARateChangePartway) {
  // MPEG audio frames carry their own rate: two files back to back change it.
  const std::vector<std::string> mp3 = {"-c:a", "libmp3lame",     "-write_xing",
                                        "0",    "-id3v2_version", "0"};
  const std::string first = test_support::read_file(make("1.mp3", plus(tone_input(44100), mp3)));
  const std::string second = test_support::read_file(make("2.mp3", plus(tone_input(48000), mp3)));
  write_file(dir_ / "both.mp3", first + second);
  auto got = decode_audio_file(dir_ / "both.mp3");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "The file's sample rate changes partway through");
}

// ADTS frames carry no checksum: garbage in a frame's body reaches the decoder.
TEST_F(WithFfmpeg, SkipsMalformedPackets) {
  std::string adts =
      test_support::read_file(make("a.aac", plus(tone_input(16000, 1, 2), {"-c:a", "aac"})));
  std::vector<std::pair<std::size_t, std::size_t>> frames;  // [start, end), by each header
  for (std::size_t at = 0; at + 7 <= adts.size();) {
    ASSERT_EQ(static_cast<unsigned char>(adts[at]), 0xFF);
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(adts[at + i]); };
    const std::size_t end = at + (((b(3) & 0x3) << 11) | (b(4) << 3) | (b(5) >> 5));
    ASSERT_LE(end, adts.size());
    frames.emplace_back(at, end);
    at = end;
  }
  ASSERT_GT(frames.size(), 10u);
  // The body's first bytes, after the 7-byte header.
  const auto corrupt = [&](std::string bytes, std::size_t frame) {
    const auto [start, end] = frames[frame];
    for (std::size_t i = start + 7; i < std::min(end, start + 20); ++i) bytes[i] = '\0';
    return bytes;
  };
  write_file(dir_ / "middle.aac", corrupt(adts, frames.size() / 2));
  std::string all = adts;
  for (std::size_t f = 0; f < frames.size(); ++f) all = corrupt(all, f);
  write_file(dir_ / "all.aac", all);

  auto whole = decode_audio_file(dir_ / "a.aac");
  ASSERT_TRUE(whole) << whole.error().message;
  {
    test_support::LogCapture log;
    auto got = decode_audio_file(dir_ / "middle.aac");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->size(), whole->size() - 1024);  // one packet of 1024 frames left out
    std::size_t warnings = 0;
    for (const auto& line : log.lines())
      warnings +=
          line.starts_with(fmt::format("WARN {} Skipping an undecodable packet: ", kTarget));
    EXPECT_EQ(warnings, 1u);
  }
  auto none = decode_audio_file(dir_ / "all.aac");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "The file has no audio");
}

}  // namespace
}  // namespace noru::decode
