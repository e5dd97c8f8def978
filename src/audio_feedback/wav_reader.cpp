/*
 * Decodes a WAV stream in three steps: the header is parsed, the data chunk is gathered in memory,
 * and each sample is converted to float by the header's format. The path version opens the file
 * and owns it until the stream version returns. The conversion itself reports no errors, so
 * unsupported encodings have to be refused with the header.
 */
#include "audio_feedback/wav_reader.h"

#include <cstring>
#include <span>
#include <vector>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "audio_toolkit/audio/wav_header.h"

namespace noru::audio_feedback {
namespace {

using zalto::audiohost::Sound;

// Needs a full sample at p. Any float width but 32 is read as 64 bits, and any integer width but
// 8, 16 or 24 as 32.
float sample_at(const unsigned char* p, const WavFormat& f) {
  if (f.sample_format == WavSampleFormat::Float) {
    if (f.bits_per_sample == 32) {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
    double v;
    std::memcpy(&v, p, 8);
    return static_cast<float>(v);
  }
  switch (f.bits_per_sample) {
    case 8: return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
    case 16: return audio::pcm16_to_float(static_cast<std::int16_t>(p[0] | p[1] << 8));
    case 24: {
      // Into the top of a 32-bit word, then back down with the sign.
      const auto word = static_cast<std::uint32_t>(p[0]) << 8 |
                        static_cast<std::uint32_t>(p[1]) << 16 |
                        static_cast<std::uint32_t>(p[2]) << 24;
      // For 0xC00000 the shift gives -4194304, so -0.5.
      return static_cast<float>(static_cast<std::int32_t>(word) >> 8) / 8388608.0f;
    }
    default: {
      const auto word = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                        static_cast<std::uint32_t>(p[2]) << 16 |
                        static_cast<std::uint32_t>(p[3]) << 24;
      // Divided as a double, which holds every 32-bit integer exactly, so rounding happens once.
      return static_cast<float>(static_cast<std::int32_t>(word) / 2147483648.0);
    }
  }
}

}  // namespace

Result<Sound> read_wav(std::FILE* file) {
  const WavHeader header = NORU_TRY(read_wav_header(file));
  const WavFormat& format = header.format;

  // The data chunk, read to its stated end or the end of the file, whichever comes first.
  std::vector<unsigned char> bytes;
  read_wav_data(file, header.data_bytes, [&](std::span<const unsigned char> block) {
    bytes.insert(bytes.end(), block.begin(), block.end());
  });

  const std::size_t sample_bytes = format.bits_per_sample / 8;
  // Integer division drops an incomplete last frame.
  const std::size_t frames = bytes.size() / format.block_align;
  if (frames == 0) return fail(ErrorKind::InvalidInput, "malformed WAV file: no samples");
  Sound sound;
  sound.channels = format.channels;
  sound.sample_rate = format.sample_rate;
  sound.samples.resize(frames * format.channels);
  for (std::size_t i = 0; i < sound.samples.size(); ++i)
    sound.samples[i] = sample_at(&bytes[i * sample_bytes], format);
  return sound;
}

Result<Sound> read_wav_file(const std::filesystem::path& path) {
  const WavFile file = NORU_TRY(open_wav_file(path));
  return read_wav(file.get());
}

}  // namespace noru::audio_feedback
