/*
 * Writes samples as a WAV file in one pass: an exclusive create, a header with zero sizes, the
 * converted samples through an 8 KB buffer, then the real sizes written into the header. The
 * buffer must be flushed before the sizes are patched. In a short file the header is still in the
 * buffer until then, and a later flush would put the zero sizes back over the patched ones.
 */
#include "audio_toolkit/audio/utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "core/files/unique_fd.h"
#include "core/log/log.h"

namespace noru {
namespace {

constexpr std::size_t kBufferBytes = 8192;
constexpr std::uint32_t kSampleRate = audio::kPipelineRate;

Error io_error(std::string_view what, const std::filesystem::path& path, int code) {
  return Error{ErrorKind::Io, fmt::format("{} {}: {}", what, path.string(),
                                          os_error_text(code, OsErrorForm::WordsOnly))};
}

// Shifting the value out byte by byte gives little-endian output on any host.
void put_u16(unsigned char* at, std::uint16_t v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}
void put_u32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// NaN is handled first because clamp would let it through, and converting NaN to an integer is
// undefined. The clamp comes before the cast for the same reason: 2.0 scales to 65,534, which does
// not fit in 16 bits.
std::int16_t to_pcm16(float x) {
  if (std::isnan(x)) return 0;
  const float scaled = std::clamp(x * 32767.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(scaled);  // truncates toward zero
}

class WavFile {
 public:
  WavFile(UniqueFd fd, const std::filesystem::path& path) : fd_(std::move(fd)), path_(path) {}

  // Bytes reach the disk only when the buffer is exactly full or flush is called. After the 44
  // header bytes, the first full buffer comes with sample 4,074: 44 + 2 × 4,074 = 8,192.
  Status write(const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
      const std::size_t room = kBufferBytes - used_;
      const std::size_t take = std::min(room, size);
      std::memcpy(buffer_.data() + used_, bytes, take);
      used_ += take;
      bytes += take;
      size -= take;
      if (used_ == kBufferBytes) NORU_TRY(flush());
    }
    return {};
  }

  Status flush() {
    std::size_t done = 0;
    while (done < used_) {
      // A write may take fewer bytes than asked, so the loop goes on from done; a call interrupted
      // by a signal is simply repeated.
      const ssize_t n = ::write(fd_.get(), buffer_.data() + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return tl::unexpected(io_error("Failed to write", path_, errno));
      done += static_cast<std::size_t>(n);
    }
    used_ = 0;
    return {};
  }

  // The RIFF size at offset 4 counts what follows it: 36 more header bytes and the data. The data
  // size sits at offset 40. pwrite leaves the file position where it was.
  Status patch_sizes(std::uint32_t data_bytes) {
    std::array<unsigned char, 4> field{};
    put_u32(field.data(), 36 + data_bytes);
    if (::pwrite(fd_.get(), field.data(), 4, 4) != 4)
      return tl::unexpected(io_error("Failed to seek in", path_, errno));
    put_u32(field.data(), data_bytes);
    if (::pwrite(fd_.get(), field.data(), 4, 40) != 4)
      return tl::unexpected(io_error("Failed to seek in", path_, errno));
    return {};
  }

 private:
  UniqueFd fd_;
  // A reference, so the path must outlive this object; save_wav_file passes its own parameter.
  const std::filesystem::path& path_;
  std::array<unsigned char, kBufferBytes> buffer_{};
  std::size_t used_ = 0;
};

std::array<unsigned char, 44> header() {
  std::array<unsigned char, 44> h{};
  std::memcpy(h.data(), "RIFF", 4);
  std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4);
  // The format chunk has a 16-byte body: PCM, one channel, the rate, bytes per second (32,000),
  // bytes per frame and bits per sample.
  put_u32(h.data() + 16, 16);
  put_u16(h.data() + 20, 1);
  put_u16(h.data() + 22, 1);
  put_u32(h.data() + 24, kSampleRate);
  put_u32(h.data() + 28, kSampleRate * 2);
  put_u16(h.data() + 32, 2);
  put_u16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  return h;  // both sizes 0 until the end
}

}  // namespace

Status save_wav_file(const std::filesystem::path& path, std::span<const float> samples) {
  // At the limit the RIFF size is 36 + 2 × 2,147,483,629 = 4,294,967,294; one more sample would
  // wrap the 32-bit field to 0.
  if (samples.size() > kMaxWavSamples)
    return fail(ErrorKind::InvalidInput, "{} samples do not fit in one WAV file (at most {})",
                samples.size(), kMaxWavSamples);
  // Exclusive: a recording that is there already is never replaced.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) {
    if (errno == EEXIST) return fail(ErrorKind::AlreadyExists, "{} already exists", path.string());
    return tl::unexpected(io_error("Failed to create", path, errno));
  }
  WavFile file(std::move(fd), path);
  std::uint32_t data_bytes = 0;
  // The lambda gathers the early returns of NORU_TRY in one result, so a failure still reaches the
  // handling below.
  auto written = [&]() -> Status {
    const auto h = header();
    NORU_TRY(file.write(h.data(), h.size()));
    for (const float x : samples) {
      std::array<unsigned char, 2> pcm{};
      // The cast keeps the bit pattern: -1 becomes 0xFFFF.
      put_u16(pcm.data(), static_cast<std::uint16_t>(to_pcm16(x)));
      NORU_TRY(file.write(pcm.data(), pcm.size()));
      data_bytes += 2;
    }
    NORU_TRY(file.flush());
    return file.patch_sizes(data_bytes);
  }();
  if (!written) {
    // Best effort: what was counted stays readable; the first error is the one returned.
    if (file.flush()) (void)file.patch_sizes(data_bytes);
    return written;
  }
  NORU_DEBUG(kAudioUtilsTarget, "Saved WAV file: {:?}", path.string());
  return {};
}

}  // namespace noru
