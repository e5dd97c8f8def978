#include "audio_feedback/wav_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/thread/thread.h"

namespace noru::audio_feedback {
namespace {

using zalto::audiohost::Sound;

constexpr std::size_t kReadBufferBytes = 8 * 1024;
constexpr std::uint32_t kMaxFmtBytes = 40;

constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatFloat = 0x0003;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool read_exact(std::FILE* file, void* out, std::size_t n) {
  return std::fread(out, 1, n, file) == n;
}

bool skip(std::FILE* file, std::uint64_t n) {
  char scratch[512];
  while (n > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch));
    if (!read_exact(file, scratch, step)) return false;
    n -= step;
  }
  return true;
}

struct Format {
  std::uint16_t tag = 0;  // PCM or float after resolving the extensible form
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
};

Result<Format> parse_format(const std::vector<unsigned char>& body) {
  if (body.size() < 16) return fail(ErrorKind::InvalidInput, "malformed WAV file: short fmt chunk");
  Format f;
  f.tag = u16(&body[0]);
  f.channels = u16(&body[2]);
  f.sample_rate = u32(&body[4]);
  f.block_align = u16(&body[12]);
  f.bits = u16(&body[14]);
  if (f.tag == kFormatExtensible) {
    if (body.size() < 40)
      return fail(ErrorKind::InvalidInput, "malformed WAV file: short extensible fmt chunk");
    // The sub-format GUID is the plain format tag followed by a fixed tail; another tail is
    // another family of formats.
    static constexpr unsigned char kGuidTail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                  0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    if (std::memcmp(&body[26], kGuidTail, sizeof kGuidTail) == 0) f.tag = u16(&body[24]);
  }
  const bool pcm =
      f.tag == kFormatPcm && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
  const bool flt = f.tag == kFormatFloat && (f.bits == 32 || f.bits == 64);
  if (!pcm && !flt)
    return fail(ErrorKind::InvalidInput, "unsupported WAV encoding: format {:#06x}, {} bits", f.tag,
                f.bits);
  if (f.channels == 0 || f.sample_rate == 0 || f.block_align != f.channels * (f.bits / 8))
    return fail(ErrorKind::InvalidInput, "malformed WAV file: inconsistent fmt chunk");
  return f;
}

float sample_at(const unsigned char* p, const Format& f) {
  if (f.tag == kFormatFloat) {
    if (f.bits == 32) {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
    double v;
    std::memcpy(&v, p, 8);
    return static_cast<float>(v);
  }
  switch (f.bits) {
    case 8: return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
    case 16: return static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
    case 24: {
      // Into the top of a 32-bit word, then back down with the sign.
      const auto word = static_cast<std::uint32_t>(p[0]) << 8 |
                        static_cast<std::uint32_t>(p[1]) << 16 |
                        static_cast<std::uint32_t>(p[2]) << 24;
      return static_cast<float>(static_cast<std::int32_t>(word) >> 8) / 8388608.0f;
    }
    default: return static_cast<float>(static_cast<std::int32_t>(u32(p)) / 2147483648.0);
  }
}

}  // namespace

Result<Sound> read_wav(std::FILE* file) {
  unsigned char header[12];
  if (!read_exact(file, header, sizeof header) || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVE", 4) != 0)
    return fail(ErrorKind::InvalidInput, "Unrecognized format: not a WAV file");

  std::optional<Format> format;
  std::uint32_t data_size = 0;
  while (true) {
    unsigned char chunk[8];
    if (!read_exact(file, chunk, sizeof chunk))
      return fail(ErrorKind::InvalidInput, format ? "malformed WAV file: no data chunk"
                                                  : "malformed WAV file: no fmt chunk");
    const std::string_view id(reinterpret_cast<const char*>(chunk), 4);
    const std::uint32_t size = u32(chunk + 4);
    const std::uint64_t padded = size + (size & 1u);
    if (id == "fmt ") {
      // What the extensible form holds, at most: the size is only a claim.
      std::vector<unsigned char> body(std::min<std::uint32_t>(size, kMaxFmtBytes));
      if (!read_exact(file, body.data(), body.size()) || !skip(file, padded - body.size()))
        return fail(ErrorKind::InvalidInput, "malformed WAV file: short fmt chunk");
      format = NORU_TRY(parse_format(body));
      continue;
    }
    if (id == "data") {
      if (!format) return fail(ErrorKind::InvalidInput, "malformed WAV file: data before fmt");
      data_size = size;
      break;
    }
    if (!skip(file, padded))
      return fail(ErrorKind::InvalidInput, "malformed WAV file: no data chunk");
  }

  // The data chunk, read to its stated end or the end of the file, whichever comes first.
  std::vector<unsigned char> bytes;
  std::array<unsigned char, kReadBufferBytes> block;
  std::uint32_t left = data_size;
  while (left > 0) {
    const std::size_t want = std::min<std::size_t>(left, block.size());
    const std::size_t got = std::fread(block.data(), 1, want, file);
    bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    if (got < want) break;
    left -= static_cast<std::uint32_t>(got);
  }

  const std::size_t sample_bytes = format->bits / 8;
  const std::size_t frames = bytes.size() / format->block_align;
  if (frames == 0) return fail(ErrorKind::InvalidInput, "malformed WAV file: no samples");
  Sound sound;
  sound.channels = format->channels;
  sound.sample_rate = format->sample_rate;
  sound.samples.resize(frames * format->channels);
  for (std::size_t i = 0; i < sound.samples.size(); ++i)
    sound.samples[i] = sample_at(&bytes[i * sample_bytes], *format);
  return sound;
}

Result<Sound> read_wav_file(const std::filesystem::path& path) {
  // Without O_NONBLOCK a pipe with no writer would hold the open, and the cue's thread, until
  // one came; once open, reads block again, and such a pipe reads as empty.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(ErrorKind::Io, os_error_text(errno));
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(ErrorKind::Io, os_error_text(code));
  }
  File file(::fdopen(fd, "rb"));
  if (!file) {
    const int code = errno;
    ::close(fd);
    return fail(ErrorKind::Io, os_error_text(code));
  }
  std::setvbuf(file.get(), nullptr, _IOFBF, kReadBufferBytes);
  return read_wav(file.get());
}

}  // namespace noru::audio_feedback
