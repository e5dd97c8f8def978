/*
 * Checks the WAV decoder on files assembled chunk by chunk, so that a case can hold exactly the
 * header or damage it is about. Accepted files are compared by channels, rate and float samples,
 * refused ones by error kind and exact message. The remaining tests need the operating system: a
 * missing file, a folder, a pipe without a writer, and a memory limit set in a child process.
 */
#include "audio_feedback/wav_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "audio_toolkit/audio/tests/wav_bytes.h"
#include "noru_test/sanitizer.h"
#include "noru_test/temp_dir.h"
#include "speech_signal/speech_signal.h"

namespace noru::audio_feedback {
namespace {

using test_support::chunk;
using test_support::extensible_body;
using test_support::fmt_body;
using test_support::le;
using test_support::riff;
using ::testing::ElementsAreArray;
using ::testing::FloatNear;
using ::testing::Pointwise;

// Copies the float's bytes as they lie in memory, which is the order WAV uses on a little-endian
// machine.
std::string f32(float v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}
std::string f64(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}

class WavReaderTest : public ::testing::Test {
 protected:
  // Each call overwrites the same file; opening truncates it, so nothing of a longer earlier case
  // remains. The temporary stream is closed before the reader opens the path.
  Result<zalto::audiohost::Sound> read(const std::string& bytes) {
    const auto path = dir_ / "cue.wav";
    std::ofstream(path, std::ios::binary) << bytes;
    return read_wav_file(path);
  }
  test_support::TempDir dir_;
};

// Integer samples are scaled by the size of their negative full scale: 16-bit 0x4000 is 16384 /
// 32768 = 0.5, and 24-bit 0xC00000 is -4194304 / 8388608 = -0.5. 8-bit samples are centred on 128
// first. Float samples pass unchanged, even beyond full scale, as -2.0 shows.
TEST_F(WavReaderTest, DecodesEveryEncodingToFloats) {
  const struct {
    const char* name;
    std::string file;
    std::uint16_t channels;
    std::uint32_t rate;
    std::vector<float> samples;
  } cases[] = {
      {"8-bit unsigned",
       riff(chunk("fmt ", fmt_body(1, 1, 8000, 8)) + chunk("data", std::string("\x80\xff\x00", 3))),
       1,
       8000,
       {0.0f, 127 / 128.0f, -1.0f}},
      {"16-bit",
       riff(chunk("fmt ", fmt_body(1, 1, 16000, 16)) +
            chunk("data", le(0x4000, 2) + le(0x8000, 2))),
       1,
       16000,
       {0.5f, -1.0f}},
      {"24-bit",
       riff(chunk("fmt ", fmt_body(1, 1, 44100, 24)) + chunk("data", le(0xC00000, 3))),
       1,
       44100,
       {-0.5f}},
      {"32-bit",
       riff(chunk("fmt ", fmt_body(1, 1, 48000, 32)) + chunk("data", le(0x40000000, 4))),
       1,
       48000,
       {0.5f}},
      {"float",
       riff(chunk("fmt ", fmt_body(3, 2, 48000, 32)) + chunk("data", f32(0.25f) + f32(-2.0f))),
       2,
       48000,
       {0.25f, -2.0f}},
      {"double",
       riff(chunk("fmt ", fmt_body(3, 1, 22050, 64)) + chunk("data", f64(-0.125))),
       1,
       22050,
       {-0.125f}},
      {"extensible 16-bit",
       riff(chunk("fmt ", extensible_body(1, 2, 8000, 16)) +
            chunk("data", le(0x2000, 2) + le(0xE000, 2))),
       2,
       8000,
       {0.25f, -0.25f}},
      {"other chunks around, odd sizes padded",
       riff(chunk("LIST", "abc") + chunk("fmt ", fmt_body(1, 1, 8000, 16)) +
            chunk("data", le(0x4000, 2)) + chunk("junk", "trailing")),
       1,
       8000,
       {0.5f}},
      {"a data chunk cut short keeps whole frames",
       riff(chunk("fmt ", fmt_body(1, 2, 8000, 16))) + "data" + le(400, 4) + le(0x4000, 2) +
           le(0x4000, 2) + le(0x4000, 2),
       2,
       8000,
       {0.5f, 0.5f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sound = read(c.file);
    ASSERT_TRUE(sound.has_value()) << sound.error().message;
    EXPECT_EQ(sound->channels, c.channels);
    EXPECT_EQ(sound->sample_rate, c.rate);
    // Pointwise also fails on a different length. In the cut-short case the data chunk claims 400
    // bytes and 6 follow; at 4 bytes a frame that leaves one stereo frame, so two samples, and the
    // odd half frame is dropped.
    EXPECT_THAT(sound->samples, Pointwise(FloatNear(1e-6f), c.samples));
  }
}

TEST_F(WavReaderTest, ReadsWhatTheCueToolWrites) {
  const std::vector<float> samples = {0.0f, 0.5f, -0.5f, 0.25f};
  auto sound = read(speech_signal::wav_bytes(samples, 44100));
  ASSERT_TRUE(sound.has_value()) << sound.error().message;
  EXPECT_EQ(sound->sample_rate, 44100u);
  // Wider than the tolerance above because the samples go through 16 bits, where one step is about
  // 0.00003.
  EXPECT_THAT(sound->samples, Pointwise(FloatNear(1e-4f), samples));
}

// Some cases turn on byte counts. The cut header keeps 30 bytes: 12 of RIFF header, 8 of chunk
// header and 10 of the 16-byte fmt body. The file with no samples has 2 data bytes where a stereo
// 16-bit frame needs 4. The extensible case changes bytes inside the sub-format identifier but
// leaves its leading format number at 1, so that number alone must not be enough to accept it.
TEST_F(WavReaderTest, RefusesWhatItCannotDecode) {
  const struct {
    const char* name;
    std::string file;
    std::string message;
  } cases[] = {
      {"empty", "", "Unrecognized format: not a WAV file"},
      {"another format", "ID3\x03 an mp3 perhaps", "Unrecognized format: not a WAV file"},
      {"no fmt", riff(chunk("LIST", "x")), "malformed WAV file: no fmt chunk"},
      {"data first", riff(chunk("data", "xx") + chunk("fmt ", fmt_body(1, 1, 8000, 16))),
       "malformed WAV file: data before fmt"},
      {"no data", riff(chunk("fmt ", fmt_body(1, 1, 8000, 16))),
       "malformed WAV file: no data chunk"},
      {"compressed", riff(chunk("fmt ", fmt_body(0x55, 1, 8000, 0)) + chunk("data", "xx")),
       "unsupported WAV encoding: format 0x0055, 0 bits"},
      {"12-bit", riff(chunk("fmt ", fmt_body(1, 1, 8000, 12)) + chunk("data", "xx")),
       "unsupported WAV encoding: format 0x0001, 12 bits"},
      {"no channels", riff(chunk("fmt ", fmt_body(1, 0, 8000, 16)) + chunk("data", "xx")),
       "malformed WAV file: inconsistent fmt chunk"},
      {"no samples", riff(chunk("fmt ", fmt_body(1, 2, 8000, 16)) + chunk("data", "xx")),
       "malformed WAV file: no samples"},
      {"0 Hz", riff(chunk("fmt ", fmt_body(1, 1, 0, 16)) + chunk("data", "xx")),
       "malformed WAV file: inconsistent fmt chunk"},
      {"header cut", riff(chunk("fmt ", fmt_body(1, 1, 8000, 16))).substr(0, 30),
       "malformed WAV file: short fmt chunk"},
      {"a chunk larger than the file",
       riff(chunk("fmt ", fmt_body(1, 1, 8000, 16))) + "LIST" + le(0xFFFFFFF0, 4) + "abc",
       "malformed WAV file: no data chunk"},
      {"extensible, a sub-format of another family",
       riff(chunk("fmt ", extensible_body(1, 1, 8000, 16).replace(28, 2, "\x21\x07")) +
            chunk("data", "xx")),
       "unsupported WAV encoding: format 0xfffe, 16 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sound = read(c.file);
    ASSERT_FALSE(sound.has_value());
    EXPECT_EQ(sound.error().kind, ErrorKind::InvalidInput);
    // Compared in full, since the kind is the same for every case and only the text tells the
    // reasons apart.
    EXPECT_EQ(sound.error().message, c.message);
  }
}

TEST_F(WavReaderTest, AMissingFileGivesTheSystemsText) {
  auto sound = read_wav_file(dir_ / "nowhere.wav");
  ASSERT_FALSE(sound.has_value());
  EXPECT_EQ(sound.error().kind, ErrorKind::Io);
  EXPECT_EQ(sound.error().message, "No such file or directory (os error 2)");
  auto folder = read_wav_file(dir_.path());  // a folder opens but does not read
  // Only the failure is required here; its kind and text are left open.
  ASSERT_FALSE(folder.has_value());
  // A pipe with nobody writing reads as empty instead of holding the cue's thread.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.wav").c_str(), 0600), 0);
  auto pipe = read_wav_file(dir_ / "pipe.wav");
  ASSERT_FALSE(pipe.has_value());
  EXPECT_EQ(pipe.error().message, "Unrecognized format: not a WAV file");
}

// A fmt chunk that claims 4 GiB in a file of a few bytes: the reader takes what a fmt chunk
// can hold, not what the header says, so it fits in far less memory than the claim.
#if !NORU_TEST_UNDER_ASAN
TEST_F(WavReaderTest, AHugeFmtChunkIsNotAllocated) {
  // The chunk claims 16 bytes less than 4 GiB, but only 16 bytes of body follow.
  const std::string file = riff("fmt " + le(0xFFFFFFF0, 4) + fmt_body(1, 1, 8000, 16));
  // Lowers the soft and the hard limit, which an ordinary process cannot raise again, so this may
  // run only in the child process below. The input is built beforehand, outside the limit.
  const auto read_in_512_mib = [&] {
    const rlimit limit{std::size_t{512} << 20, std::size_t{512} << 20};
    ::setrlimit(RLIMIT_AS, &limit);
    auto sound = read(file);
    return !sound && sound.error().message == "malformed WAV file: short fmt chunk";
  };
  // The statement runs in a child process, and its exit code carries the result: 0 only for the
  // expected error. _Exit leaves at once, without running exit handlers or static destructors.
  EXPECT_EXIT(std::_Exit(read_in_512_mib() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace noru::audio_feedback
