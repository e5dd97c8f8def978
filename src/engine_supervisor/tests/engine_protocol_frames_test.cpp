// Worker protocol frames: encoding, the section limits, the reader over a byte stream and the
// worker's request intake.

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_supervisor/protocol/frames.h"

namespace noru::engine_supervisor::protocol {
namespace {

using ::testing::ElementsAre;

// Builds the four bytes least significant first: 64'000 is 0xFA00, so it becomes 00 FA 00 00. The
// argument is taken as given and not tied to any content, so the tests also use this to announce
// lengths that do not match what follows.
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

// Lays out JSON length, JSON, sample length, samples. Both lengths are written even when a section
// is empty, so a frame is 8 bytes longer than its contents: "Feed" in its quotes is 6 bytes and
// makes a frame of 14. Lengths come from the arguments, so broken frames have to be put together
// by hand from le32.
std::string frame(std::string_view json, std::string_view pcm = {}) {
  return le32(static_cast<std::uint32_t>(json.size())) + std::string(json) +
         le32(static_cast<std::uint32_t>(pcm.size())) + std::string(pcm);
}

// The size is passed explicitly because the length fields contain zero bytes, which would end a C
// string early.
std::string bytes_of(const FrameBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.data()), buffer.size()};
}

// Memory handed out at most `step` bytes a read, so every read loop sees short reads.
class MemorySource final : public ByteSource {
 public:
  // With the default step a read is bounded only by the caller's buffer and by what is left.
  explicit MemorySource(std::string bytes, std::size_t step = SIZE_MAX)
      : bytes_(std::move(bytes)), step_(step) {}
  Result<std::size_t> read_some(std::span<std::uint8_t> out) override {
    // The third bound drops to zero once all bytes are handed out, and that zero-byte result is
    // how the end of the stream is reported. It also keeps pos_ at or below the size, so the
    // subtraction cannot wrap. With 14 bytes left and a step of 3, a large buffer gets 3, 3, 3, 3,
    // 2 and then 0.
    const std::size_t n = std::min({out.size(), step_, bytes_.size() - pos_});
    std::memcpy(out.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // Counts the bytes handed out so far, which lets a test prove that a reader stopped before a
  // section's content.
  std::size_t consumed() const { return pos_; }

 private:
  std::string bytes_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

// Fails on the first read with an Io error, so a test can tell an error of the source from one the
// frame reader raises itself.
class FailingSource final : public ByteSource {
 public:
  Result<std::size_t> read_some(std::span<std::uint8_t>) override {
    return fail(ErrorKind::Io, "Input/output error (os error 5)");
  }
};

// ---- Encoding ----

TEST(EncodeRequestFrame, FramesTheJsonWithAnEmptySampleSection) {
  auto encoded = encode_request_frame(Request{Request::Finalize{true}});
  ASSERT_TRUE(encoded.has_value());
  const std::string json = R"({"Finalize":{"want_language":true}})";
  EXPECT_EQ(bytes_of(*encoded), frame(json));
  // The 8 bytes are the two length fields; the one for the samples is present although it is zero.
  EXPECT_EQ(encoded->size(), json.size() + 8);
}

TEST(EncodeRequestFrame, CopiesSamplesBitForBit) {
  std::vector<float> samples(16'000);
  // Quarters in this range are exact in a float, from -7 up to 3992.75, so the input has negative
  // and fractional values without rounding.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) * 0.25f - 7;
  samples[1] = std::numeric_limits<float>::quiet_NaN();
  samples[2] = -std::numeric_limits<float>::infinity();
  // The exponent bits are all set and the low bits are not zero, so this is a NaN whose remaining
  // bits must survive. The comparisons below use memcmp because a NaN is unequal to itself and ==
  // would not look at those bits.
  samples[3] = std::bit_cast<float>(0x7fc12345u);  // a NaN with a payload
  auto encoded = encode_request_frame(Request{Request::Feed{}}, samples);
  ASSERT_TRUE(encoded.has_value());
  const std::string bytes = bytes_of(*encoded);
  // JSON length, "Feed" with its quotes, sample length, then 16'000 floats of 4 bytes. The samples
  // therefore start at offset 14.
  ASSERT_EQ(bytes.size(), 4 + 6 + 4 + 64'000u);
  EXPECT_EQ(bytes.substr(0, 14), le32(6) + "\"Feed\"" + le32(64'000));
  EXPECT_EQ(std::memcmp(bytes.data() + 14, samples.data(), 64'000), 0);  // little-endian host

  // The same bytes go back through the reader, so the encoder and the reader are held to one
  // layout.
  MemorySource in(bytes);
  auto read = read_request_frame(in);
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->request, Request{Request::Feed{}});
  ASSERT_EQ((*read)->samples.size(), samples.size());
  EXPECT_EQ(std::memcmp((*read)->samples.data(), samples.data(), 64'000), 0);
}

// The limit is 2^30 bytes a section, and 268'435'456 samples of 4 bytes are exactly that. Minutes
// are rounded down at 3'840'000 bytes a minute, so one sample too many still reads 279, the same
// as the limit. UINT64_MAX samples must be refused although their byte count does not fit 64 bits.
// When both sections are too large, the JSON one is reported.
TEST(SectionSizeError, AllowsExactlyTheLimit) {
  const struct {
    std::uint64_t json_bytes;
    // A count of samples, not of bytes, unlike the member above.
    std::uint64_t samples;
    std::optional<std::string> error;
  } cases[] = {
      {0, 268'435'456, std::nullopt},
      {0, 268'435'457, "audio too long for one transcription: 279 minutes (limit 279 minutes)"},
      {0, 288'000'000, "audio too long for one transcription: 300 minutes (limit 279 minutes)"},
      {0, UINT64_MAX,
       "audio too long for one transcription: 4803839602528 minutes (limit 279 minutes)"},
      {1u << 30, 0, std::nullopt},
      {(1u << 30) + 1, 0, "frame section too large: 1073741825"},
      {(1u << 30) + 1, 288'000'000, "frame section too large: 1073741825"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    EXPECT_EQ(section_size_error(c.json_bytes, c.samples), c.error);
  }
}

TEST(EncodeRequestFrame, WrapsRefusalsAndProducesNothing) {
  // 0xC3 opens a two-byte UTF-8 sequence, but "(" is no continuation byte, so the path has no
  // valid JSON string form. The caller gets an error in place of a frame, with the cause behind a
  // fixed prefix.
  auto encoded = encode_request_frame(Request{Request::Load{"/m/\xc3(.bin", Backend::Cpu, {}}});
  ASSERT_FALSE(encoded.has_value());
  EXPECT_EQ(encoded.error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(encoded.error().message,
            "failed to encode request: path contains invalid UTF-8 characters");
}

TEST(EncodeResponseFrame, WritesTheRepliesOfTheWorker) {
  auto ok = encode_response_frame(Response{Response::Ok{}});
  ASSERT_TRUE(ok.has_value());
  // The count of 12 is needed because the literal holds zero bytes; without it the string would
  // stop after the first byte. The four bytes in the middle are "Ok" with its quotes.
  EXPECT_EQ(bytes_of(*ok), std::string("\x04\x00\x00\x00\x22\x4f\x6b\x22\x00\x00\x00\x00", 12));
  auto error = encode_response_frame(Response{Response::Error{"no active stream"}});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(bytes_of(*error), frame(R"({"Error":"no active stream"})"));
  // The JSON is 28 bytes, plus 8 for the two lengths.
  EXPECT_EQ(error->size(), 36u);
}

TEST(EncodeResponseFrame, RefusesAJsonSectionAboveTheLimit) {
  // The second argument of the encoder lowers the limit, so the boundary can be tested without a
  // section of 2^30 bytes. A limit of 15 accepts these 15 bytes and 14 refuses them, reporting the
  // actual size.
  const Response reply{Response::Error{"abc"}};  // {"Error":"abc"}: 15 bytes
  EXPECT_TRUE(encode_response_frame(reply, 15).has_value());
  auto refused = encode_response_frame(reply, 14);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "frame section too large: 15");
}

TEST(WriteResponse, WritesOneWholeFrame) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The small frame fits in the pipe's buffer, so the write finishes although nobody reads yet.
  // The write end must be closed before reading: while it is open, the second read below would
  // block and not see the end.
  ASSERT_TRUE(write_response(fds[1], Response{Response::BackendError{"backend error: x"}}));
  ::close(fds[1]);
  FdSource pipe(fds[0]);
  BufferedSource in(pipe);
  auto read = read_response_frame(in);
  ASSERT_TRUE(read.has_value() && read->has_value()) << read.error().message;
  EXPECT_EQ((*read)->response, Response{Response::BackendError{"backend error: x"}});
  EXPECT_TRUE((*read)->samples.empty());
  // A clean end is a successful result holding no frame, which callers must tell apart from an
  // error.
  auto end = read_response_frame(in);
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
  ::close(fds[0]);
}

TEST(WriteResponse, ReportsAFailedWrite) {
  // The descriptor is valid but not open for writing, so write fails with EBADF, error 9 in the
  // expected message.
  const int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  auto written = write_response(read_only, Response{Response::Ok{}});
  ::close(read_only);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ErrorKind::Io);
  EXPECT_EQ(written.error().message, "Bad file descriptor (os error 9)");
}

// ---- Reading ----

TEST(ReadFrame, ReadsFramesUntilACleanEnd) {
  // 1.0f is 0x3f800000, stored least significant byte first. Both strings are built with explicit
  // counts because of their zero bytes.
  const std::string pcm = std::string(4, '\0') + std::string("\x00\x00\x80\x3f", 4);  // 0.0, 1.0
  // A step of 1 splits each length and each sample over several reads, and 3 puts boundaries
  // inside the four-byte fields. The result must not depend on the step.
  for (std::size_t step : {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
    SCOPED_TRACE(step);
    // White space around the JSON value is accepted and counts towards the section's length.
    MemorySource memory(frame(R"("Feed")", pcm) + frame(" \"StreamReset\"\r\n\t "), step);
    BufferedSource in(memory, 5);
    auto first = read_request_frame(in);
    ASSERT_TRUE(first.has_value() && first->has_value()) << first.error().message;
    EXPECT_EQ((*first)->request, Request{Request::Feed{}});
    EXPECT_THAT((*first)->samples, ElementsAre(0.0f, 1.0f));
    auto second = read_request_frame(in);
    ASSERT_TRUE(second.has_value() && second->has_value()) << second.error().message;
    EXPECT_EQ((*second)->request, Request{Request::StreamReset{}});
    EXPECT_TRUE((*second)->samples.empty());
    auto end = read_request_frame(in);
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->has_value());
  }
}

TEST(ReadFrame, RefusesBrokenFrames) {
  // An end inside a frame is an error, while an end before its first byte is clean. The sample
  // length is required even without samples. The oversized lengths come with no content, yet the
  // size is reported and not the missing bytes, so the limit is checked first. The blank in the
  // last row is tolerated, and the error points at column 8, where the second value starts.
  const struct {
    std::string_view name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"two bytes", std::string("\x06\x00", 2), "unexpected end of stream"},
      {"three bytes", std::string("\x06\x00\x00", 3), "unexpected end of stream"},
      {"json cut short", le32(6) + "\"Fe", "unexpected end of stream"},
      {"no sample length", le32(6) + "\"Feed\"", "unexpected end of stream"},
      {"sample length cut short", le32(6) + "\"Feed\"" + std::string("\x04\x00", 2),
       "unexpected end of stream"},
      {"samples cut short", le32(6) + "\"Feed\"" + le32(8) + "abcd", "unexpected end of stream"},
      {"json length over the limit", le32((1u << 30) + 1), "frame section too large: 1073741825"},
      {"sample length over the limit", le32(6) + "\"Feed\"" + le32((1u << 30) + 1),
       "frame section too large: 1073741825"},
      {"six-byte sample section", frame(R"("Feed")", "abcdef"),
       "PCM section is not a whole number of f32s"},
      {"empty json section", frame(""), "EOF while parsing a value at line 1 column 0"},
      {"a byte after the json", frame(R"("Feed"x)"), "trailing characters at line 1 column 7"},
      {"a second value", frame(R"("Feed" "Feed")"), "trailing characters at line 1 column 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource in(c.bytes);
    auto got = read_request_frame(in);
    ASSERT_FALSE(got.has_value());
    // Truncation, limits, sample alignment and JSON errors share this one kind; only the message
    // tells them apart.
    EXPECT_EQ(got.error().kind, ErrorKind::Protocol);
    EXPECT_EQ(got.error().message, c.message);
  }
}

TEST(ReadFrame, RefusesAnOversizedSectionBeforeReadingIt) {
  // The source is read directly, with no BufferedSource between, so the count below is what the
  // frame reader itself asked for: the length field and none of the 64 bytes after it.
  MemorySource in(le32((1u << 30) + 1) + std::string(64, 'x'));
  auto got = read_request_frame(in);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(in.consumed(), 4u);
}

TEST(ReadFrame, AllowsASectionOfExactlyTheLimit) {
  // The limit through the seam; the real one is the same comparison.
  MemorySource exact(frame(R"("Feed"  )", "abcdefgh"));
  // The lowered limit covers both sections: the JSON is padded with two blanks to 8 bytes, and the
  // samples are 8 bytes, which make two floats. A third blank gives the 9 bytes refused below.
  auto read = read_request_frame(exact, 8);
  ASSERT_TRUE(read.has_value() && read->has_value()) << read.error().message;
  EXPECT_EQ((*read)->samples.size(), 2u);
  MemorySource over(frame(R"("Feed"   )"));
  auto refused = read_request_frame(over, 8);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "frame section too large: 9");
}

TEST(ReadFrame, PassesReadErrorsOn) {
  FailingSource failing;
  BufferedSource in(failing);
  auto got = read_response_frame(in);
  ASSERT_FALSE(got.has_value());
  // The kind stays Io and does not turn into Protocol, and the message arrives unchanged.
  EXPECT_EQ(got.error().kind, ErrorKind::Io);
  EXPECT_EQ(got.error().message, "Input/output error (os error 5)");
}

TEST(ReadFrame, ReadsRepliesWithTheReplyDecoder) {
  // The second frame is well formed and only its content is refused, which also shows that the
  // first read stopped exactly at the frame's end. A bare name does not do for a reply that
  // carries members.
  MemorySource in(frame(R"({"Ok":null})") + frame(R"("Hello")"));
  auto ok = read_response_frame(in);
  ASSERT_TRUE(ok.has_value() && ok->has_value());
  EXPECT_EQ((*ok)->response, Response{Response::Ok{}});
  auto refused = read_response_frame(in);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "invalid type: unit variant, expected struct variant at line 1 column 7");
}

// ---- The worker's intake ----

TEST(ReadRequests, QueuesEveryFrameInOrderAndEndsCleanly) {
  std::vector<RequestFrame> queued;
  // Here le32(0) is not a length but the sample section itself: four zero bytes, which read as the
  // single sample 0.0.
  MemorySource in(frame(R"({"Hello":{"list_devices":false}})") + frame(R"("Feed")", le32(0)));
  // The callback takes over each frame by move and returns true to go on. The end of the input
  // between two frames is the normal way out and gives status 0.
  const ReaderOutcome outcome = read_requests(in, [&](RequestFrame&& f) {
    queued.push_back(std::move(f));
    return true;
  });
  EXPECT_EQ(outcome.end, ReaderOutcome::End::InputEnded);
  EXPECT_EQ(outcome.exit_status(), 0);
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].request, Request{Request::Hello{false}});
  EXPECT_EQ(queued[1].request, Request{Request::Feed{}});
  EXPECT_THAT(queued[1].samples, ElementsAre(0.0f));
}

TEST(ReadRequests, EndsWithStatusOneWhenTheQueueIsGoneOrAFrameBreaks) {
  MemorySource closed(frame(R"("Feed")") + frame(R"("Feed")"));
  int offered = 0;
  // Returning false means the frame was not taken. Reading stops there, so the second frame is not
  // offered, and the outcome has status 1 but no error, since nothing went wrong with the input.
  const ReaderOutcome gone = read_requests(closed, [&](RequestFrame&&) {
    ++offered;
    return false;
  });
  EXPECT_EQ(gone.end, ReaderOutcome::End::QueueClosed);
  EXPECT_EQ(gone.exit_status(), 1);
  EXPECT_FALSE(gone.error.has_value());
  EXPECT_EQ(offered, 1);

  // One whole frame, then one that ends before its sample length. The outcome carries the reader's
  // error, unlike the closed queue above.
  MemorySource broken(frame(R"("Feed")") + le32(6) + "\"Feed\"");
  const ReaderOutcome failed = read_requests(broken, [](RequestFrame&&) { return true; });
  EXPECT_EQ(failed.end, ReaderOutcome::End::ReadFailed);
  EXPECT_EQ(failed.exit_status(), 1);
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_EQ(failed.error->message, "unexpected end of stream");
}

}  // namespace
}  // namespace noru::engine_supervisor::protocol
