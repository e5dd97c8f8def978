#pragma once
// What a GGUF model file says about itself: the header and seven metadata keys from at most
// the first 16 MiB of the file. Model files come from anywhere (the user's folder, a shared
// cache), so every length is checked before it is trusted. Pure functions, safe from any
// thread; they lock nothing and never log.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace noru {

// Every field is optional; the nothing-known record (a file that could not be read or
// understood) has every field none, `unknown_architecture` included.
struct GgufMetadata {
  std::optional<std::string> name;                    // "general.name"
  std::optional<std::string> architecture;            // "general.architecture", any text
  std::optional<std::string> variant;                 // "stt.variant"
  std::optional<std::vector<std::string>> languages;  // "general.languages", strings only
  std::optional<bool> streaming;                      // "stt.capability.streaming"
  std::optional<bool> translate;                      // "stt.capability.translate"
  std::optional<bool> lang_detect;                    // "stt.capability.lang_detect"
  // True unless `architecture` is one of the speech architectures; none only when nothing
  // is known.
  std::optional<bool> unknown_architecture;

  friend bool operator==(const GgufMetadata&, const GgufMetadata&) = default;
};

// True for the 22 speech architectures, compared exactly ("Whisper" is not "whisper").
bool is_speech_architecture(std::string_view architecture);

// Reads the file's head (65,536 bytes at first, more when the metadata runs further, never
// past 16 MiB). Never fails: anything wrong gives the nothing-known record. Blocking I/O.
GgufMetadata read_gguf_metadata(const std::filesystem::path& path);

// The same read over a whole file held in memory (tests, the fuzzer).
GgufMetadata gguf_metadata_from_bytes(std::string_view file);

namespace gguf_detail {

inline constexpr std::size_t kFirstLook = 65'536;
inline constexpr std::size_t kMaxLook = 16 * 1024 * 1024;

// The parse needs the bytes up to `end`, beyond those it was given.
struct Shortage {
  std::uint64_t end = 0;
};
// Why the bytes are not a GGUF head this reader accepts ("string length too large").
struct Refused {
  std::string message;
};
using HeadParse = std::variant<GgufMetadata, Shortage, Refused>;

// Parses the head of a file: the first bytes, however many were read.
HeadParse parse_gguf_head(std::string_view head);

}  // namespace gguf_detail

}  // namespace noru
