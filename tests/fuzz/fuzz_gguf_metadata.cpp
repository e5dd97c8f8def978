// Any bytes as a GGUF model file: the metadata reader answers a record, never a crash, and
// reads nothing past the bytes it is given. A known architecture is never called unknown.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "managers/model/gguf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const noru::GgufMetadata m = noru::gguf_metadata_from_bytes(file);
  if (m.architecture && noru::is_speech_architecture(*m.architecture) &&
      m.unknown_architecture != false) {
    std::abort();
  }
  (void)noru::gguf_detail::parse_gguf_head(file);
  return 0;
}
