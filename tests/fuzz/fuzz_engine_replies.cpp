// Any bytes as the JSON section of a worker reply: a reply or an error with its position,
// never a crash. A reply that reads survives the worker's writer and reads back the same, and
// its text form can always be made.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine_supervisor/protocol/codec.h"
#include "engine_supervisor/protocol/text_forms.h"
#include "fuzz_support.h"

namespace {

namespace protocol = noru::engine_supervisor::protocol;

using noru::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto reply = protocol::decode_response(text);
  if (!reply) {
    require(reply.error().message.find(" at line ") != std::string::npos);
    return 0;
  }
  // NaN members make records unequal to themselves; the text is compared instead.
  const std::string json = protocol::response_to_json(*reply);
  auto again = protocol::decode_response(json);
  require(again.has_value() && protocol::response_to_json(*again) == json);
  (void)protocol::text_form(*reply);
  return 0;
}
