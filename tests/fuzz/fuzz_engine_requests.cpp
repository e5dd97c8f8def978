// Any bytes as the worker's standard input: the intake reads frames until a clean end or the
// first error, never crashes, and never allocates past its (small, for the fuzzer) section
// limit. Every request it decodes survives the application's writer and reads back the same.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine_supervisor/protocol/codec.h"
#include "engine_supervisor/protocol/frames.h"
#include "fuzz_support.h"

namespace {

namespace protocol = noru::engine_supervisor::protocol;

constexpr std::uint64_t kSectionLimit = 1 << 16;

using noru::fuzz::require;

class Bytes final : public protocol::ByteSource {
 public:
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
  noru::Result<std::size_t> read_some(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), bytes_.size());
    if (n > 0) std::memcpy(out.data(), bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  Bytes stream(bytes);
  protocol::BufferedSource in(stream);
  const protocol::ReaderOutcome outcome = protocol::read_requests(
      in,
      [](protocol::RequestFrame&& frame) {
        require(frame.samples.size() * 4 <= kSectionLimit);
        auto json = protocol::request_to_json(frame.request);
        require(json.has_value());
        auto again = protocol::decode_request(*json);
        require(again.has_value() && protocol::request_to_json(*again) == json);
        return true;
      },
      kSectionLimit);
  require(outcome.end != protocol::ReaderOutcome::End::QueueClosed);
  require(outcome.error.has_value() == (outcome.exit_status() == 1));

  // The same bytes as one JSON section.
  (void)protocol::decode_request(bytes);
  return 0;
}
