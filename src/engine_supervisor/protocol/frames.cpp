// Frame encoding, the write-all, the byte sources and the frame reader.

#include "engine_supervisor/protocol/frames.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "core/error/error.h"
#include "engine_supervisor/protocol/codec.h"

namespace noru::engine_supervisor::protocol {
namespace {

// Turns requests and replies into length-prefixed frames and reads such frames back from a byte
// stream. On the way out, the section sizes are checked first, build_frame then lays out both
// sections in one buffer, and write_all pushes it to a descriptor. On the way in, every read goes
// through fill, which joins the short reads of a ByteSource, and read_frame takes the sections
// strictly in wire order. Errors pass up as results, and read_requests turns them into the reason
// its loop ended.
constexpr std::uint64_t kBytesPerMinute = std::uint64_t{audio::kPipelineRate} * 4 * 60;  // f32 mono

void put_u32_le(std::uint8_t* out, std::uint32_t value) {
  // The narrowing cast keeps the low byte, so 0x01020304 is stored as 04 03 02 01 on a host of
  // either byte order.
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
  out[2] = static_cast<std::uint8_t>(value >> 16);
  out[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t get_u32_le(const std::uint8_t* in) {
  // Each byte is widened before its shift: a plain uint8_t would promote to signed int, and a top
  // byte of 0x80 or more shifted by 24 would reach the sign bit.
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

// The samples' bytes in little-endian order.
void put_samples(std::uint8_t* out, std::span<const float> samples) {
  if constexpr (std::endian::native == std::endian::little) {
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!samples.empty()) std::memcpy(out, samples.data(), samples.size_bytes());
  } else {
    for (float s : samples) {
      put_u32_le(out, std::bit_cast<std::uint32_t>(s));
      out += 4;
    }
  }
}

// The JSON section and the samples behind their length words; the sizes were checked.
FrameBuffer build_frame(std::string_view json, std::span<const float> samples) {
  const std::size_t pcm_bytes = samples.size_bytes();
  // The 8 is the two length words. With 10 bytes of JSON and 2 samples the frame takes 10 + 8 + 8
  // = 26 bytes.
  FrameBuffer frame(json.size() + pcm_bytes + 8);
  std::uint8_t* out = frame.data();
  put_u32_le(out, static_cast<std::uint32_t>(json.size()));
  if (!json.empty()) std::memcpy(out + 4, json.data(), json.size());
  // Steps to the second length word, at offset 14 for 10 bytes of JSON; the samples start 4 bytes
  // behind it.
  out += 4 + json.size();
  put_u32_le(out, static_cast<std::uint32_t>(pcm_bytes));
  put_samples(out + 4, samples);
  return frame;
}

Error end_of_stream() { return Error{ErrorKind::Protocol, "unexpected end of stream"}; }

Error section_too_large(std::uint64_t length) {
  return Error{ErrorKind::Protocol, fmt::format("frame section too large: {}", length)};
}

// Fills `out` from the stream; fewer bytes only when the stream ended.
Result<std::size_t> fill(ByteSource& in, std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // One read may deliver less than asked, as pipes do, so each round asks only for the part
    // still missing. A failed read returns at once and the count so far is lost.
    const std::size_t got = NORU_TRY(in.read_some(out.subspan(filled)));
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

// A length word inside a frame: an end of the stream here is an error.
Result<std::uint32_t> read_length(ByteSource& in) {
  std::uint8_t word[4];
  if (NORU_TRY(fill(in, word)) < sizeof word) return tl::unexpected(end_of_stream());
  return get_u32_le(word);
}

// The sample section: the limit first, then the bytes straight into the samples' own buffer
// (one allocation at the declared size), then the whole-f32 check.
Result<std::vector<float>> read_samples(ByteSource& in, std::uint64_t section_limit) {
  const std::uint32_t length = NORU_TRY(read_length(in));
  if (length > section_limit) return tl::unexpected(section_too_large(length));
  // Rounded up so that a length that is no multiple of 4 still fits: 5 bytes get two floats. Such
  // a section is read whole before it is refused below.
  std::vector<float> samples((length + 3) / 4);
  const std::size_t got =
      NORU_TRY(fill(in, {reinterpret_cast<std::uint8_t*>(samples.data()), length}));
  if (got < length) return tl::unexpected(end_of_stream());
  if (length % 4 != 0) {
    return fail(ErrorKind::Protocol, "PCM section is not a whole number of f32s");
  }
  if constexpr (std::endian::native != std::endian::little) {
    for (float& s : samples) {
      s = std::bit_cast<float>(get_u32_le(reinterpret_cast<const std::uint8_t*>(&s)));
    }
  }
  return samples;
}

// One frame: the first length word (none at a clean end), the JSON section decoded before the
// sample section is read, then the samples.
template <class Frame, class Decode>
Result<std::optional<Frame>> read_frame(ByteSource& in, std::uint64_t section_limit,
                                        Decode&& decode) {
  std::uint8_t word[4];
  const std::size_t got = NORU_TRY(fill(in, word));
  // No byte at all is the clean end between frames, while one to three bytes mean the stream broke
  // off inside the length word.
  if (got == 0) return std::optional<Frame>();
  if (got < sizeof word) return tl::unexpected(end_of_stream());
  const std::string json = NORU_TRY(read_frame_section(in, get_u32_le(word), section_limit));
  // When decoding fails the sample section is still unread, so the next bytes in the stream are
  // not the start of a frame.
  auto message = NORU_TRY(decode(json));
  auto samples = NORU_TRY(read_samples(in, section_limit));
  return std::optional<Frame>(Frame{std::move(message), std::move(samples)});
}

}  // namespace

// The bytes can stay unset because build_frame writes every one of them; zeroing a large audio
// frame first would be wasted work.
FrameBuffer::FrameBuffer(std::size_t size)
    : data_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size) {}

// ---- Encoding ----

std::optional<std::string> section_size_error(std::uint64_t json_bytes, std::uint64_t sample_count,
                                              std::uint64_t section_limit) {
  if (json_bytes > section_limit) return fmt::format("frame section too large: {}", json_bytes);
  // A count this large is no real buffer; it only must not wrap around.
  const std::uint64_t pcm_bytes = sample_count > UINT64_MAX / 4 ? UINT64_MAX : sample_count * 4;
  // Both figures are whole minutes, rounded down. 288,000,000 samples are 1,152,000,000 bytes, so
  // the text says 300 minutes against a limit of 279.
  if (pcm_bytes > section_limit) {
    return fmt::format("audio too long for one transcription: {} minutes (limit {} minutes)",
                       pcm_bytes / kBytesPerMinute, section_limit / kBytesPerMinute);
  }
  return std::nullopt;
}

Result<FrameBuffer> encode_request_frame(const Request& request, std::span<const float> samples) {
  auto json = request_to_json(request);
  if (!json) {
    return fail(ErrorKind::InvalidInput, "failed to encode request: {}", json.error().message);
  }
  // Must come before build_frame, which casts both sizes to 32 bits without checking them.
  if (auto refused = section_size_error(json->size(), samples.size())) {
    return fail(ErrorKind::InvalidInput, "failed to encode request: {}", *refused);
  }
  return build_frame(*json, samples);
}

Result<FrameBuffer> encode_response_frame(const Response& response, std::uint64_t section_limit) {
  const std::string json = response_to_json(response);
  if (json.size() > section_limit) {
    return fail(ErrorKind::InvalidInput, "frame section too large: {}", json.size());
  }
  // Without samples the second length word is 0 and the frame is the JSON plus 8 bytes.
  return build_frame(json, {});
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorKind::Io, os_error_text(errno));
    }
    // Without this exit a write that keeps taking nothing would loop forever.
    if (n == 0) return fail(ErrorKind::Io, "failed to write whole buffer");
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status write_response(int fd, const Response& response) {
  const auto frame = NORU_TRY(encode_response_frame(response));
  return write_all(fd, frame.bytes());
}

// ---- Reading ----

Result<std::size_t> FdSource::read_some(std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t n = ::read(fd_, out.data(), out.size());
    // Zero is passed on as the end of the stream, which fill relies on to stop.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(ErrorKind::Io, os_error_text(errno));
  }
}

BufferedSource::BufferedSource(ByteSource& inner, std::size_t capacity)
    : inner_(inner), buffer_(capacity) {}

Result<std::size_t> BufferedSource::read_some(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (begin_ == end_) {
    // Going past the buffer is allowed only once it is drained; otherwise the caller would get
    // later bytes before the ones still held here.
    if (out.size() >= buffer_.size()) return inner_.read_some(out);
    // If this read fails, neither index has changed, so the buffer still counts as empty.
    end_ = NORU_TRY(inner_.read_some(buffer_));
    begin_ = 0;
    if (end_ == 0) return 0;
  }
  // Hands out what is held, even if that is less than asked. With 8192 bytes buffered, a 4-byte
  // length word leaves 8188; a 20000-byte section takes those first, and the remaining 11812 are
  // then requested directly from the inner source.
  const std::size_t n = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buffer_.data() + begin_, n);
  begin_ += n;
  return n;
}

Result<std::string> read_frame_section(ByteSource& in, std::uint32_t length,
                                       std::uint64_t section_limit) {
  if (length > section_limit) return tl::unexpected(section_too_large(length));
  // Sized to the full declared length up front, so fill can write straight into the string.
  std::string section(length, '\0');
  const std::size_t got =
      NORU_TRY(fill(in, {reinterpret_cast<std::uint8_t*>(section.data()), section.size()}));
  if (got < length) return tl::unexpected(end_of_stream());
  return section;
}

Result<std::optional<RequestFrame>> read_request_frame(ByteSource& in,
                                                       std::uint64_t section_limit) {
  return read_frame<RequestFrame>(in, section_limit, decode_request);
}

Result<std::optional<ResponseFrame>> read_response_frame(ByteSource& in,
                                                         std::uint64_t section_limit) {
  return read_frame<ResponseFrame>(in, section_limit, decode_response);
}

ReaderOutcome read_requests(ByteSource& in, const std::function<bool(RequestFrame&&)>& queue,
                            std::uint64_t section_limit) {
  for (;;) {
    auto frame = read_request_frame(in, section_limit);
    // Three different ends are told apart here: an error, a result without a frame, and a queue
    // that refuses. The order matters, since the optional may be looked at only once the result is
    // known to hold one.
    if (!frame) return {ReaderOutcome::End::ReadFailed, std::move(frame.error())};
    if (!*frame) return {ReaderOutcome::End::InputEnded, std::nullopt};
    // The frame is moved into the call, so one that the queue refuses is not kept or offered
    // again.
    if (!queue(std::move(**frame))) return {ReaderOutcome::End::QueueClosed, std::nullopt};
  }
}

}  // namespace noru::engine_supervisor::protocol
