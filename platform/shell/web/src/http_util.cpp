/*
 * Stateless helpers for an HTTP server: they take request targets, query strings and Range headers
 * apart, prepare HTML and media types for responses, and check names and paths. split_target
 * yields the query that query_param searches, with percent_decode applied to the value found.
 * Malformed input gives an empty optional or, for a Range header, the whole body.
 */
#include "http_util.h"

#include <sys/random.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "core/log/log.h"
#include "core/utf/ascii.h"
#include "core/utf/hex.h"

namespace noru::shell::web::detail {
namespace {

// from_chars accepts no sign for an unsigned type, and the whole text must be used up, so `-1`,
// `12x` and values past 64 bits give nothing.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

Target split_target(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two digits must follow: in `%41` index 2 is still inside the three characters, while `%4` is
    // refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = utf::hex_digit_value(text[i + 1]);
    const int lo = utf::hex_digit_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      utf::append_hex_byte(out, b, utf::kUpperHexDigits);
    }
  }
  return out;
}

// The first pair with the name decides, and names are compared undecoded. A bare name gives an
// empty string, while a broken escape in the value gives nothing, as if the parameter were absent.
std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) != name) continue;
    if (eq == std::string_view::npos) return std::string();
    return percent_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

// Looks at the first of several ranges only, and sets `range`, as offset and length, just for
// Partial. Of 1000 bytes, `bytes=0-4999` becomes 0 and 1000, `bytes=900-` 900 and 100,
// `bytes=-300` 700 and 300; `bytes=1000-` is unsatisfiable, and `bytes=5-2` is ignored as
// malformed.
RangeResult parse_range(std::string_view header, std::uint64_t size, ByteRange& range) {
  header = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return RangeResult::Whole;
  std::string_view wanted = trim(header.substr(kUnit.size()));
  wanted = trim(wanted.substr(0, wanted.find(',')));
  const auto dash = wanted.find('-');
  if (dash == std::string_view::npos) return RangeResult::Whole;
  const std::string_view first = trim(wanted.substr(0, dash));
  const std::string_view last = trim(wanted.substr(dash + 1));
  if (first.empty()) {
    const auto suffix = parse_u64(last);
    if (!suffix) return RangeResult::Whole;
    if (*suffix == 0 || size == 0) return RangeResult::Unsatisfiable;
    const std::uint64_t length = std::min(*suffix, size);
    range = {size - length, length};
    return RangeResult::Partial;
  }
  const auto start = parse_u64(first);
  if (!start) return RangeResult::Whole;
  // An empty body has no last byte; 0 keeps the subtraction from wrapping, and the check against
  // size below then refuses every start.
  std::uint64_t end = size == 0 ? 0 : size - 1;
  if (!last.empty()) {
    const auto given = parse_u64(last);
    if (!given || *given < *start) return RangeResult::Whole;
    end = std::min(end, *given);
  }
  if (*start >= size) return RangeResult::Unsatisfiable;
  range = {*start, end - *start + 1};
  return RangeResult::Partial;
}

std::string_view media_type_for(const std::filesystem::path& path) {
  const std::string ext = utf::to_ascii_lower(path.extension().string());
  if (ext == ".wav") return "audio/wav";
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".ogg" || ext == ".opus") return "audio/ogg";
  if (ext == ".flac") return "audio/flac";
  if (ext == ".m4a") return "audio/mp4";
  return "application/octet-stream";
}

// Puts the tags right behind the opening head tag, ahead of scripts inside the head. Without a
// head they follow the doctype, because markup before it would put browsers into quirks mode;
// without either they come first. After a 15-character doctype and no head, they go in at 15.
std::string insert_into_head(std::string_view html, std::string_view tags) {
  std::size_t at = std::string_view::npos;
  for (std::size_t from = 0;;) {
    const auto head = utf::find_ascii_ignoring_case(html, "<head", from);
    if (head == std::string_view::npos) break;
    const std::size_t after = head + 5;
    // "<header>" is not the head.
    if (after < html.size() &&
        (html[after] == '>' || std::isspace(static_cast<unsigned char>(html[after])))) {
      const auto close = html.find('>', after);
      if (close != std::string_view::npos) at = close + 1;
      break;
    }
    from = after;
  }
  if (at == std::string_view::npos) {
    at = 0;
    if (utf::find_ascii_ignoring_case(html.substr(0, 9), "<!doctype") == 0) {
      const auto close = html.find('>');
      if (close != std::string_view::npos) at = close + 1;
    }
  }
  std::string out;
  out.reserve(html.size() + tags.size());
  out.append(html.substr(0, at));
  out.append(tags);
  out.append(html.substr(at));
  return out;
}

// Two dots are refused anywhere, so an ordinary name such as `a..b.wav` is turned down too.
bool is_safe_drop_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return false;
  if (name.find('\0') != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos;
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  for (std::size_t filled = 0; filled < bytes;) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what is filled. 32 bytes end up as 64 hex digits.
    const ssize_t n = ::getrandom(raw.data() + filled, bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) log::fatal("noru::shell::web", "the system's random generator failed");
    filled += static_cast<std::size_t>(n);
  }
  return utf::to_hex(raw);
}

// Compares whole path elements, so `/recordings2/a` is not inside `/recordings`. Nothing is
// resolved here: the caller must resolve `..` and links beforehand. The folder itself does not
// count as inside.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    // A trailing separator of the folder ends in an empty element.
    if (f->empty() && std::next(f) == folder.end()) break;
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end() && !p->empty();
}

}  // namespace noru::shell::web::detail
