#pragma once
// Small pure pieces of the page server: request-target parsing, byte ranges, media types, the
// page-script tags and the names dropped files may have. Safe from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace noru::shell::web::detail {

// A request target split at the first '?'.
struct Target {
  std::string_view path;
  std::string_view query;
};
Target split_target(std::string_view target);

// `%XX` escapes decoded; none when an escape is malformed. '+' stays '+'.
std::optional<std::string> percent_decode(std::string_view text);

// `text` with every byte but the unreserved ones (letters, digits, "-._~") as `%XX`.
std::string percent_encode(std::string_view text);

// The decoded value of the first `name=` parameter of `query`, or none when it is missing or
// badly escaped.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// One satisfiable byte range of a file of `size` bytes.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
enum class RangeResult { Whole, Partial, Unsatisfiable };
// Reads a `Range` header ("bytes=a-b", "bytes=a-", "bytes=-n"; of several ranges the first).
// A header it cannot read asks for the whole file, as HTTP lets a server do.
RangeResult parse_range(std::string_view header, std::uint64_t size, ByteRange& range);

// The content type of a local file by its extension: the audio kinds the history plays.
std::string_view media_type_for(const std::filesystem::path& path);

// `html` with `tags` put right after the opening `<head>` tag, or, without one, at the start
// of the document (after a doctype).
std::string insert_into_head(std::string_view html, std::string_view tags);

// Whether `name` may become a file name in the drops folder: not empty, no separator, no "..",
// no NUL.
bool is_safe_drop_name(std::string_view name);

// `bytes` random bytes from the system's cryptographic generator, as lower-case hex. Ends the
// process when the generator fails: nothing secret can be made without it.
std::string random_hex(std::size_t bytes);

// Whether `path` (both canonical) lies strictly inside `folder`.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace noru::shell::web::detail
