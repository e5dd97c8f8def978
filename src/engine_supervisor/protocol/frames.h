#pragma once
// Frames of the transcription worker protocol, one layout in both directions:
//
//   u32 LE J | J bytes: one compact JSON value | u32 LE P | P bytes: P/4 f32 LE samples
//
// Samples are mono at 16 kHz and copied bit for bit (NaN and the infinities pass). Neither
// section may exceed FRAME_SECTION_LIMIT; exactly the limit is allowed. Frames follow each
// other with nothing between them, and a stream may end only between two frames. After any
// reading error the stream is out of step: the caller stops reading it.
//
// Encoding is pure and runs on any thread. A ByteSource and everything reading from it is used
// by one thread at a time (each direction of a worker's pipes has one reader).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error/error.h"
#include "engine_supervisor/protocol/records.h"

namespace noru::engine_supervisor::protocol {

// 2^30 bytes: 268,435,456 samples, 279 whole minutes of audio at 16 kHz.
inline constexpr std::uint64_t FRAME_SECTION_LIMIT = std::uint64_t{1} << 30;
// Both sides read a worker pipe through a buffer of this size.
inline constexpr std::size_t kReadBufferBytes = 8192;

// One whole frame, built in one allocation of its exact size.
class FrameBuffer {
 public:
  FrameBuffer() = default;
  explicit FrameBuffer(std::size_t size);  // bytes left uninitialised, for the encoder to fill

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// ---- Encoding ----

// Why sections of these sizes cannot travel, or none: "frame section too large: {J}" for the
// JSON, "audio too long for one transcription: {m} minutes (limit {l} minutes)" for the
// samples. The encoders ask it before allocating anything.
std::optional<std::string> section_size_error(std::uint64_t json_bytes, std::uint64_t sample_count,
                                              std::uint64_t section_limit = FRAME_SECTION_LIMIT);

// A request and its audio (only Run and Feed carry any) as one frame. Refusals are
// InvalidInput "failed to encode request: {reason}"; nothing is produced for them.
Result<FrameBuffer> encode_request_frame(const Request& request,
                                         std::span<const float> samples = {});

// A reply as one frame with an empty sample section. A JSON section above the limit is
// InvalidInput "frame section too large: {}". `section_limit` is a seam for tests.
Result<FrameBuffer> encode_response_frame(const Response& response,
                                          std::uint64_t section_limit = FRAME_SECTION_LIMIT);

// Writes every byte to `fd`: interrupted writes are repeated, partial ones continued; a write
// that fails or takes no byte ends it with an Io error (after part of the bytes, maybe).
Status write_all(int fd, std::span<const std::uint8_t> bytes);

// The worker's reply writer: the reply's frame in one write-all to the unbuffered protocol
// output, no flush. On a refusal nothing is written.
Status write_response(int fd, const Response& response);

// ---- Reading ----

// Bytes read in pieces: a pipe, or memory in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `out.size()` bytes; 0 only at the end of the stream (or for an empty `out`).
  virtual Result<std::size_t> read_some(std::span<std::uint8_t> out) = 0;
};

// Reads a descriptor it does not own; interrupted reads are retried.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  Result<std::size_t> read_some(std::span<std::uint8_t> out) override;

 private:
  int fd_;
};

// A read buffer in front of another source; reads at least as large as the buffer go
// straight through.
class BufferedSource final : public ByteSource {
 public:
  explicit BufferedSource(ByteSource& inner, std::size_t capacity = kReadBufferBytes);
  Result<std::size_t> read_some(std::span<std::uint8_t> out) override;

 private:
  ByteSource& inner_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// One section whose length word was read: refused above the limit before anything is
// allocated ("frame section too large: {}"), then filled completely; an early end of the
// stream is the end-of-stream error.
Result<std::string> read_frame_section(ByteSource& in, std::uint32_t length,
                                       std::uint64_t section_limit = FRAME_SECTION_LIMIT);

struct RequestFrame {
  Request request;
  std::vector<float> samples;
};

struct ResponseFrame {
  Response response;
  std::vector<float> samples;  // none from a worker
};

// The next frame, or none when the stream ended cleanly before its first byte. Errors:
// Protocol for what the peer sent (the end-of-stream error "unexpected end of stream" inside
// a frame, the section limit, "PCM section is not a whole number of f32s", the decoder's
// message), Io for a failed read.
Result<std::optional<RequestFrame>> read_request_frame(
    ByteSource& in, std::uint64_t section_limit = FRAME_SECTION_LIMIT);
Result<std::optional<ResponseFrame>> read_response_frame(
    ByteSource& in, std::uint64_t section_limit = FRAME_SECTION_LIMIT);

// How the worker's request reading ended; its caller ends the process with exit_status(),
// after logging "Protocol read failed: {}" for a read failure.
struct ReaderOutcome {
  enum class End {
    InputEnded,   // clean end between frames: status 0
    QueueClosed,  // the main loop is gone: status 1, no log
    ReadFailed,   // status 1, `error` says why
  };
  End end = End::InputEnded;
  std::optional<Error> error;

  int exit_status() const { return end == End::InputEnded ? 0 : 1; }
};

// The worker's request intake: reads and decodes frames until the stream ends or breaks and
// hands each to `queue`, which returns false once its receiver is gone.
ReaderOutcome read_requests(ByteSource& in, const std::function<bool(RequestFrame&&)>& queue,
                            std::uint64_t section_limit = FRAME_SECTION_LIMIT);

}  // namespace noru::engine_supervisor::protocol
