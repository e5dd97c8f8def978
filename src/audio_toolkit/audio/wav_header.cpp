/*
 * Reads a WAV stream strictly forward, without seeking, so that a pipe works as well as a regular
 * file. The stream's position is what ties the calls together: open_wav_file gives the stream,
 * read_wav_header consumes it up to the first sample, and one of the data readers goes on from
 * there. The 16-bit readers are layers over read_wav_data: read_pcm16_data converts its blocks to
 * floats and tolerates a short file, and read_pcm16_samples turns a short or failed read into an
 * error. Sizes found in the file are treated as claims and do not decide on their own how much
 * memory is taken.
 */
#include "audio_toolkit/audio/wav_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/files/unique_fd.h"

namespace noru {
namespace {

// Matches the extensible form that parse_format reads: a two-byte tag at 24 and a 14-byte tail at
// 26 end exactly at byte 40.
constexpr std::uint32_t kMaxFmtBytes = 40;

constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatFloat = 0x0003;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// WAV numbers are little-endian; building them byte by byte works on any host and at any
// alignment. The casts come before the shifts because a top byte of 0x80 or more, shifted by 24,
// does not fit a signed int.
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool read_exact(std::FILE* file, void* out, std::size_t n) {
  return std::fread(out, 1, n, file) == n;
}

// Reads and discards instead of seeking: a pipe cannot seek, and a seek past the end of a regular
// file would succeed, hiding that the chunk is cut short. Zero bytes succeed without touching the
// file.
bool skip(std::FILE* file, std::uint64_t n) {
  char scratch[512];
  while (n > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch));
    if (!read_exact(file, scratch, step)) return false;
    n -= step;
  }
  return true;
}

Result<WavFormat> parse_format(const std::vector<unsigned char>& body) {
  // The last field read from the plain form, the bits per sample, occupies bytes 14 and 15.
  if (body.size() < 16) return fail(ErrorKind::InvalidInput, "malformed WAV file: short fmt chunk");
  std::uint16_t tag = u16(&body[0]);
  WavFormat f;
  f.channels = u16(&body[2]);
  f.sample_rate = u32(&body[4]);
  f.block_align = u16(&body[12]);
  f.bits_per_sample = u16(&body[14]);
  if (tag == kFormatExtensible) {
    if (body.size() < 40)
      return fail(ErrorKind::InvalidInput, "malformed WAV file: short extensible fmt chunk");
    // The sub-format GUID is the plain format tag followed by a fixed tail; another tail is
    // another family of formats.
    static constexpr unsigned char kGuidTail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                  0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    // With another tail the tag stays 0xFFFE, which matches neither accepted encoding below, so
    // the file is refused as unsupported.
    if (std::memcmp(&body[26], kGuidTail, sizeof kGuidTail) == 0) tag = u16(&body[24]);
  }
  const std::uint16_t bits = f.bits_per_sample;
  const bool pcm = tag == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool flt = tag == kFormatFloat && (bits == 32 || bits == 64);
  if (!pcm && !flt)
    return fail(ErrorKind::InvalidInput, "unsupported WAV encoding: format {:#06x}, {} bits", tag,
                bits);
  f.sample_format = flt ? WavSampleFormat::Float : WavSampleFormat::Int;
  // The accepted depths are all whole bytes, so the division is exact: 16-bit stereo needs 2 * (16
  // / 8) = 4. The product is an int, so a large channel count cannot wrap round to match the
  // 16-bit block_align.
  if (f.channels == 0 || f.sample_rate == 0 || f.block_align != f.channels * (bits / 8))
    return fail(ErrorKind::InvalidInput, "malformed WAV file: inconsistent fmt chunk");
  return f;
}

}  // namespace

Result<WavHeader> read_wav_header(std::FILE* file) {
  unsigned char header[12];
  if (!read_exact(file, header, sizeof header) || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVE", 4) != 0)
    return fail(ErrorKind::InvalidInput, "Unrecognized format: not a WAV file");

  std::optional<WavFormat> format;
  while (true) {
    unsigned char chunk[8];
    // The end of the file between chunks also lands here, and which message is given depends on
    // whether a fmt chunk has been parsed.
    if (!read_exact(file, chunk, sizeof chunk))
      return fail(ErrorKind::InvalidInput, format ? "malformed WAV file: no data chunk"
                                                  : "malformed WAV file: no fmt chunk");
    const std::string_view id(reinterpret_cast<const char*>(chunk), 4);
    const std::uint32_t size = u32(chunk + 4);
    // Chunk contents are padded to an even length that the stated size leaves out: a 17-byte chunk
    // takes 18 bytes, and without the extra one the next header would be read one byte off.
    const std::uint64_t padded = size + (size & 1u);
    if (id == "fmt ") {
      // What the extensible form holds, at most: the size is only a claim.
      std::vector<unsigned char> body(std::min<std::uint32_t>(size, kMaxFmtBytes));
      // Bytes past the first 40 are stepped over together with the padding: a size of 41 reads 40
      // and skips 2.
      if (!read_exact(file, body.data(), body.size()) || !skip(file, padded - body.size()))
        return fail(ErrorKind::InvalidInput, "malformed WAV file: short fmt chunk");
      // A later fmt chunk before the data replaces an earlier one.
      format = NORU_TRY(parse_format(body));
      continue;
    }
    // Returning here without reading on is what leaves the stream at the first sample; chunks
    // after the data are not looked at.
    if (id == "data") {
      if (!format) return fail(ErrorKind::InvalidInput, "malformed WAV file: data before fmt");
      return WavHeader{*format, size};
    }
    if (!skip(file, padded))
      return fail(ErrorKind::InvalidInput, "malformed WAV file: no data chunk");
  }
}

std::uint64_t read_wav_data(std::FILE* file, std::uint32_t bytes,
                            const std::function<void(std::span<const unsigned char>)>& take) {
  std::array<unsigned char, kWavReadBufferBytes> block;
  std::uint64_t done = 0;
  while (done < bytes) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes - done, block.size()));
    const std::size_t got = std::fread(block.data(), 1, want, file);
    // The span points into the local block, so `take` must copy what it wants to keep. It is not
    // called with an empty span.
    if (got > 0) take(std::span<const unsigned char>(block.data(), got));
    done += got;
    // fread comes back short only at the end of the file or on an error, so there is nothing to
    // retry. It also means that each block but the last is full, 8,192 bytes, and a 16-bit sample
    // cannot straddle two blocks.
    if (got < want) break;
  }
  return done;
}

Result<WavFile> open_wav_file(const std::filesystem::path& path) {
  // Without O_NONBLOCK a pipe with no writer would hold the open, and the caller's thread,
  // until one came; once open, reads block again, and such a pipe reads as empty.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(ErrorKind::Io, os_error_text(errno));
  if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
    return fail(ErrorKind::Io, os_error_text(errno));
  // `fd` keeps ownership until the stream exists, so a failed fdopen still closes the descriptor;
  // releasing it afterwards prevents a double close.
  WavFile file(::fdopen(fd.get(), "rb"));
  if (!file) return fail(ErrorKind::Io, os_error_text(errno));
  (void)fd.release();  // the stream closes it now
  // The buffer has to be set before the first read from the stream.
  std::setvbuf(file.get(), nullptr, _IOFBF, kWavReadBufferBytes);
  return file;
}

Pcm16Data read_pcm16_data(std::FILE* file, std::uint32_t data_bytes) {
  Pcm16Data data;
  // The stated size is only a claim: reserve what the rest of a regular file holds. A pipe or
  // a file still being written has no such bound and grows the samples block by block.
  struct stat st {};
  if (::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode)) {
    const long at = std::ftell(file);
    // With 1,000 bytes left and a claim of 4 GB this reserves 500 samples. An unknown position
    // reserves nothing, and the vector grows as it is filled.
    if (at >= 0 && st.st_size > at)
      data.samples.reserve(
          std::min<std::uint64_t>(data_bytes, static_cast<std::uint64_t>(st.st_size - at)) / 2);
  }
  // An odd size loses its last byte, which is half a sample: 7 becomes 6.
  data.bytes_read =
      read_wav_data(file, data_bytes - data_bytes % 2, [&](std::span<const unsigned char> block) {
        // A file that ends in the middle of a sample gives an odd last block: 5 bytes yield two
        // samples, and the fifth counts in bytes_read only.
        for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
          // The cast brings back the sign: bytes 0x00 0x80 combine to 32,768 and become -32,768.
          const auto value = static_cast<std::int16_t>(block[i] | block[i + 1] << 8);
          // NOTE: over 32,767 on purpose, so -32,768 comes out slightly below -1.
          data.samples.push_back(audio::pcm16_to_float_symmetric(value));
        }
      });
  return data;
}

Result<audio::PipelineSamples> read_pcm16_samples(std::FILE* file, std::uint32_t data_bytes) {
  Pcm16Data data = read_pcm16_data(file, data_bytes);
  // Asked before the length, because a read error also leaves the data short and would be reported
  // as a truncated file.
  if (std::ferror(file)) return fail(ErrorKind::Io, os_error_text(errno));
  if (data.bytes_read < data_bytes - data_bytes % 2)
    return fail(ErrorKind::InvalidInput, "data chunk cut short: {} of {} bytes", data.bytes_read,
                data_bytes);
  // A member is not moved implicitly on return; without std::move the whole recording would be
  // copied.
  return std::move(data.samples);
}

}  // namespace noru
