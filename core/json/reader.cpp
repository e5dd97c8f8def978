// The strict pull reader: syntax, positions, depth, strings, numbers, and free documents.

#include <algorithm>
#include <bit>
#include <charconv>

#include "core/json/json.h"
#include "core/utf/hex.h"
#include "core/utf/utf.h"
#include "word_scan.h"

namespace noru::json {
namespace {

// Which text an early end gets depends on what the reader was waiting for: "[1" ends with the list
// message, while "[1," ends with the value message, because after a comma an element is due.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kInvalidEscape = "invalid escape";

// Just the four blanks JSON allows. A vertical tab or a no-break space between tokens is therefore
// a syntax error.
bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

using detail::kHighs;
using detail::kOnes;
using detail::load8;
using detail::zero_bytes;

// Bytes a string scan must stop at: '"', '\\', controls and non-ASCII.
std::uint64_t special_bytes(std::uint64_t x) {
  // Each term sets the high bit of a matching byte. In the control term, "& ~x" drops bytes from
  // 0x80 up, which the last term marks. Its subtraction borrows out of a byte only when that byte
  // is below 0x20, so a wrong mark can only sit above a right one, and the lowest mark is the one
  // to use.
  return zero_bytes(x ^ (kOnes * '"')) | zero_bytes(x ^ (kOnes * '\\')) |
         ((x - kOnes * 0x20) & ~x & kHighs) | (x & kHighs);
}

}  // namespace

Error Reader::error_at(std::size_t offset, std::string_view message) const {
  // The column is that of the byte at `offset`, or of the last byte at the end of input.
  const std::size_t end = std::min(offset + 1, text_.size());
  const std::string_view before = text_.substr(0, end);
  const std::size_t last_lf = before.rfind('\n');
  const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return Error{ErrorKind::InvalidInput,
               fmt::format("{} at line {} column {}", message, line, end - line_start)};
}

Error Reader::error(std::string message) const { return error_at(pos_, message); }

void Reader::skip_blanks() {
  while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
}

// Must run before a value is classified: it moves to the value's first byte and takes the colon
// that next_key() left unread. The flag is cleared before the checks, so calling it again, as a
// second peek() does, moves nothing and asks for no second colon.
Status Reader::prepare() {
  skip_blanks();
  if (colon_pending_) {
    colon_pending_ = false;
    if (pos_ >= text_.size()) return tl::unexpected(error_at(pos_, kEofObject));
    if (text_[pos_] != ':') return tl::unexpected(error_at(pos_, "expected `:`"));
    ++pos_;
    skip_blanks();
  }
  return {};
}

// Does not take a pending colon, so straight after next_key() it shows the ':' and not the value's
// first byte.
std::optional<char> Reader::next_byte() {
  skip_blanks();
  if (pos_ >= text_.size()) return std::nullopt;
  return text_[pos_];
}

// The limit is tested before the count goes up, so at most kMaxDepth containers are open at once.
// The matching decrement is in next_key() and next_element(), when they take the closing bracket;
// a container that is not read to its end keeps its level.
Status Reader::enter() {
  if (depth_ >= kMaxDepth) return tl::unexpected(error_at(pos_, "recursion limit exceeded"));
  ++depth_;
  return {};
}

Status Reader::finish() {
  skip_blanks();
  if (pos_ < text_.size()) return tl::unexpected(error_at(pos_, "trailing characters"));
  return {};
}

// Judges by the first byte alone and consumes nothing, so "tree" is classed as Bool and fails
// later in scan_literal(). It skips no blanks: pos_ must already be on the value.
Result<Kind> Reader::classify() {
  if (pos_ >= text_.size()) return tl::unexpected(error_at(pos_, kEofValue));
  switch (text_[pos_]) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return Kind::Number;
    default: return tl::unexpected(error_at(pos_, "expected value"));
  }
}

Result<Kind> Reader::peek() {
  if (auto st = prepare(); !st) return tl::unexpected(std::move(st.error()));
  return classify();
}

// Stops at the first wrong byte: "nul" at the end of input is an EOF error, "nulx" an error at the
// x. What follows the word is not looked at; in "nullx" the x is left for the next read, which in
// parse() is finish().
Status Reader::scan_literal(std::string_view word) {
  for (char c : word) {
    if (pos_ >= text_.size()) return tl::unexpected(error_at(pos_, kEofValue));
    if (text_[pos_] != c) return tl::unexpected(error_at(pos_, "expected ident"));
    ++pos_;
  }
  return {};
}

Status Reader::take_null() {
  auto kind = peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  if (*kind != Kind::Null) return tl::unexpected(invalid_type("null"));
  return scan_literal("null");
}

Result<bool> Reader::take_bool() {
  auto kind = peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  if (*kind != Kind::Bool) return tl::unexpected(invalid_type("a boolean"));
  // Read before scan_literal() moves pos_ off the word.
  const bool value = text_[pos_] == 't';
  if (auto st = scan_literal(value ? "true" : "false"); !st) {
    return tl::unexpected(std::move(st.error()));
  }
  return value;
}

Result<Number> Reader::take_number() {
  auto kind = peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  if (*kind != Kind::Number) return tl::unexpected(invalid_type("a number"));
  Number number;
  if (auto st = scan_number(number); !st) return tl::unexpected(std::move(st.error()));
  return number;
}

// The view points into the input when the string has no escapes, and into scratch_ when it has. In
// the second case the next string with an escape overwrites it, whether that is a key, a value or
// a skipped value, so copy it before reading on.
Result<std::string_view> Reader::take_string() {
  auto kind = peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  if (*kind != Kind::String) return tl::unexpected(invalid_type("a string"));
  return scan_string();
}

// Checks the grammar by hand while collecting digits, then picks the narrowest route: integer,
// exact double arithmetic, or from_chars. Callers have classified the value first, so there is a
// byte at pos_ and it is '-' or a digit.
Status Reader::scan_number(Number& number) {
  const char* s = text_.data();
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  const bool negative = s[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= n || !is_digit(s[pos_])) return tl::unexpected(error_at(pos_, kInvalidNumber));

  std::uint64_t mantissa = 0;
  // Sticky, hence the |= below: once a step wraps, the mantissa is meaningless even if later steps
  // fit, and both the integer route and the fast float route are closed.
  bool overflow = false;
  const std::size_t int_start = pos_;
  // A leading zero stands alone: "0" and "0.5" pass, "01" fails at the 1.
  if (s[pos_] == '0') {
    ++pos_;
    if (pos_ < n && is_digit(s[pos_])) return tl::unexpected(error_at(pos_, kInvalidNumber));
  } else {
    while (pos_ < n && is_digit(s[pos_])) {
      const auto d = static_cast<std::uint64_t>(s[pos_] - '0');
      overflow |= __builtin_mul_overflow(mantissa, std::uint64_t{10}, &mantissa);
      overflow |= __builtin_add_overflow(mantissa, d, &mantissa);
      ++pos_;
    }
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  std::int64_t exponent = 0;  // only for telling overflow from underflow
  if (pos_ < n && s[pos_] == '.') {
    is_float = true;
    ++pos_;
    // At least one digit must follow the point, so "1." and "1.e5" are refused.
    if (pos_ >= n || !is_digit(s[pos_])) return tl::unexpected(error_at(pos_, kInvalidNumber));
    while (pos_ < n && is_digit(s[pos_])) {
      // The fraction's digits join the mantissa while they fit, for the exact fast path.
      const auto d = static_cast<std::uint64_t>(s[pos_] - '0');
      overflow |= __builtin_mul_overflow(mantissa, std::uint64_t{10}, &mantissa);
      overflow |= __builtin_add_overflow(mantissa, d, &mantissa);
      ++pos_;
    }
  }
  const std::size_t mantissa_end = pos_;
  // The subtracted 1 is the point itself. For "1.25", int_end is 1 and mantissa_end is 4, which
  // gives 2 fraction digits.
  const auto fraction_digits =
      static_cast<std::int64_t>(mantissa_end - int_end) - (mantissa_end > int_end ? 1 : 0);
  if (pos_ < n && (s[pos_] == 'e' || s[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (pos_ < n && (s[pos_] == '+' || s[pos_] == '-')) {
      exp_negative = s[pos_] == '-';
      ++pos_;
    }
    if (pos_ >= n || !is_digit(s[pos_])) return tl::unexpected(error_at(pos_, kInvalidNumber));
    while (pos_ < n && is_digit(s[pos_])) {
      // The exponent stops growing once it reaches 1'000'000'000, so it stays below 10^10 and
      // cannot overflow however many digits follow. Those digits are still consumed, to keep pos_
      // at the end of the number.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[pos_] - '0');
      ++pos_;
    }
    if (exp_negative) exponent = -exponent;
  }

  // An integer too large for 64 bits is not an error: 18446744073709551616 sets overflow and goes
  // on as a float.
  if (!is_float && !overflow) {
    if (!negative) {
      number.type = Number::Type::Unsigned;
      number.u = mantissa;
      return {};
    }
    // "-0" is no negative integer; like every number outside the integer ranges it is a float.
    if (mantissa != 0 && mantissa <= (std::uint64_t{1} << 63)) {
      number.type = Number::Type::Negative;
      // Subtracting while still unsigned covers the lowest value: for -9223372036854775808 the
      // mantissa is 2^63, which has no positive int64_t to negate.
      number.i = static_cast<std::int64_t>(0 - mantissa);
      return {};
    }
  }
  number.type = Number::Type::Float;
  // Both the mantissa and the power of ten are exact doubles here, so one correctly rounded
  // multiplication or division gives the correctly rounded value.
  constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // The power of ten that the all-digits mantissa still needs. "12.5e3" has mantissa 125, one
  // fraction digit and exponent 3, so scale is 2 and the value is 125 * 100 = 12500; "0.1" has
  // scale -1 and becomes 1 / 10.
  const std::int64_t scale = exponent - fraction_digits;
  if (!overflow && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
    double value = static_cast<double>(mantissa);
    value = scale < 0 ? value / kPowers[-scale] : value * kPowers[scale];
    number.f = negative ? -value : value;
    return {};
  }
  // Parses the original text again, sign included, because the mantissa may have wrapped. When the
  // result is out of range, from_chars leaves number.f untouched, so the branch below has to set
  // it or fail.
  auto [end, ec] = std::from_chars(s + start, s + pos_, number.f);
  if (ec == std::errc::result_out_of_range) {
    // Out of range is overflow when the leading digit sits above the decimal point.
    std::int64_t magnitude = exponent;
    std::size_t first = int_start;
    while (first < mantissa_end && (s[first] == '0' || s[first] == '.')) ++first;
    // Only the sign of magnitude matters, since out-of-range values lie hundreds of powers of ten
    // from 1. "123e400" gives 400 + 3 = 403 and is refused; "1e-400" gives -400 + 1 = -399 and
    // becomes zero.
    if (first < int_end) {
      magnitude += static_cast<std::int64_t>(int_end - first);
    } else {
      magnitude -= static_cast<std::int64_t>(first - int_end);
    }
    if (magnitude > 0) return tl::unexpected(error_at(pos_, "number out of range"));
    // Underflow is accepted as zero and keeps the sign of the text.
    number.f = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != s + pos_) {
    return tl::unexpected(error_at(start, kInvalidNumber));
  }
  return {};
}

// Appends the decoded character to scratch_ and leaves pos_ after the whole escape. scan_string()
// must already have copied the plain bytes before the backslash, or the output would be out of
// order.
Status Reader::scan_escape() {
  // pos_ is on the byte after the backslash.
  const std::size_t n = text_.size();
  if (pos_ >= n) return tl::unexpected(error_at(pos_, kEofString));
  const char c = text_[pos_];
  switch (c) {
    case '"': scratch_ += '"'; break;
    case '\\': scratch_ += '\\'; break;
    case '/': scratch_ += '/'; break;
    case 'b': scratch_ += '\b'; break;
    case 'f': scratch_ += '\f'; break;
    case 'n': scratch_ += '\n'; break;
    case 'r': scratch_ += '\r'; break;
    case 't': scratch_ += '\t'; break;
    case 'u': {
      auto hex4 = [&]() -> Result<std::uint32_t> {
        // The length is tested before the digits, so fewer than four remaining bytes count as an
        // unfinished string even when one of them is no hex digit.
        if (pos_ + 4 > n) {
          pos_ = n;
          return tl::unexpected(error_at(pos_, kEofString));
        }
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
          const int h = utf::hex_digit_value(text_[pos_]);
          if (h < 0) return tl::unexpected(error_at(pos_, kInvalidEscape));
          // Each digit shifts the earlier ones up by four bits: "00e9" runs 0, 0, 14, 14 * 16 + 9
          // = 233, which is U+00E9.
          v = v * 16 + static_cast<std::uint32_t>(h);
          ++pos_;
        }
        return v;
      };
      ++pos_;
      auto first = hex4();
      if (!first) return tl::unexpected(std::move(first.error()));
      std::uint32_t cp = *first;
      // A low surrogate is valid only as the second half of a pair, which is read further down, so
      // here it is an error. pos_ is already past the digits; pos_ - 1 points at the last one.
      if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return tl::unexpected(error_at(pos_ - 1, "lone leading surrogate in hex escape"));
      }
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (pos_ + 1 >= n || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
          if (pos_ >= n) return tl::unexpected(error_at(pos_, kEofString));
          return tl::unexpected(error_at(pos_, "unexpected end of hex escape"));
        }
        pos_ += 2;
        auto second = hex4();
        if (!second) return tl::unexpected(std::move(second.error()));
        if (*second < 0xDC00 || *second > 0xDFFF) {
          return tl::unexpected(error_at(pos_ - 1, "lone leading surrogate in hex escape"));
        }
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
      }
      utf::append_utf8(scratch_, cp);
      // Returns here because hex4 has already moved past the escape; the shared step at the end is
      // for the one-letter escapes.
      return {};
    }
    default: return tl::unexpected(error_at(pos_, kInvalidEscape));
  }
  ++pos_;
  return {};
}

// Copies only when it must: without escapes the result is a view of the input. From the first
// backslash on, the plain runs and decoded escapes are gathered in scratch_. For a\nb that is "a",
// then a line feed, then "b" at the closing quote. On success pos_ is after that quote.
Result<std::string_view> Reader::scan_string() {
  // pos_ is on the opening quote.
  const char* s = text_.data();
  const std::size_t n = text_.size();
  ++pos_;
  std::size_t run = pos_;  // start of the bytes not yet copied to scratch_
  bool escaped = false;
  for (;;) {
    // Skips eight bytes at a time while none is special. The last bytes, fewer than eight, take
    // the single-byte path below, so nothing is loaded from beyond the end.
    while (pos_ + 8 <= n) {
      const std::uint64_t special = special_bytes(load8(s + pos_));
      if (special == 0) {
        pos_ += 8;
        continue;
      }
      // Turns the lowest marked bit into a byte index: bit 23, the high bit of the third byte,
      // gives 23 / 8 = 2.
      pos_ += static_cast<std::size_t>(std::countr_zero(special)) / 8;
      break;
    }
    if (pos_ >= n) return tl::unexpected(error_at(n, kEofString));
    const auto c = static_cast<unsigned char>(s[pos_]);
    if (c == '"') {
      std::string_view value;
      if (escaped) {
        scratch_.append(s + run, pos_ - run);
        value = scratch_;
      } else {
        value = text_.substr(run, pos_ - run);
      }
      ++pos_;
      return value;
    }
    if (c == '\\') {
      // Cleared at the first escape only, since a later one must add to what this string has
      // gathered. A string without escapes leaves scratch_ alone, so an earlier view into it
      // survives.
      if (!escaped) {
        scratch_.clear();
        escaped = true;
      }
      scratch_.append(s + run, pos_ - run);
      ++pos_;
      if (auto st = scan_escape(); !st) return tl::unexpected(std::move(st.error()));
      run = pos_;
      continue;
    }
    if (c < 0x20) {
      return tl::unexpected(
          error_at(pos_, "control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c < 0x80) {
      ++pos_;
      continue;
    }
    // Takes a multi-byte character in one step, so its continuation bytes are not examined as
    // starts. Malformed UTF-8 fails the read here and is not replaced. A valid sequence stays in
    // the current run and is copied with it, if at all.
    const utf::Decoded sequence = utf::decode_utf8(text_.substr(pos_));
    if (!sequence.is_valid) return tl::unexpected(error_at(pos_, kInvalidCodePoint));
    pos_ += sequence.length;
  }
}

Status Reader::begin_object() {
  auto kind = peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  if (*kind != Kind::Object) return tl::unexpected(invalid_type("a map"));
  if (auto st = enter(); !st) return st;
  ++pos_;
  // One flag serves all nesting levels. Opening a container sets it, and the first next_key() or
  // next_element() clears it, even when that call closes the container. Back in the outer
  // container it is therefore false, and a comma is required before the next item.
  first_ = true;
  return {};
}

Status Reader::begin_array() {
  auto kind = peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  if (*kind != Kind::Array) return tl::unexpected(invalid_type("a sequence"));
  if (auto st = enter(); !st) return st;
  ++pos_;
  first_ = true;
  return {};
}

// An empty optional means that the object was closed and its level released. The closing brace is
// tested before the comma, so "{}" and a brace after a member both end the object, while a brace
// after a comma is a trailing comma. The key may be a view into scratch_, which reading the value
// can overwrite.
Result<std::optional<std::string_view>> Reader::next_key() {
  skip_blanks();
  const std::size_t n = text_.size();
  if (pos_ >= n) return tl::unexpected(error_at(pos_, kEofObject));
  const bool first = first_;
  first_ = false;
  if (text_[pos_] == '}') {
    ++pos_;
    --depth_;
    return std::optional<std::string_view>();
  }
  if (!first) {
    if (text_[pos_] != ',') return tl::unexpected(error_at(pos_, "expected `,` or `}`"));
    ++pos_;
    skip_blanks();
    if (pos_ >= n) return tl::unexpected(error_at(pos_, kEofValue));
    if (text_[pos_] == '}') return tl::unexpected(error_at(pos_, "trailing comma"));
  }
  if (text_[pos_] != '"') return tl::unexpected(error_at(pos_, "key must be a string"));
  auto key = scan_string();
  if (!key) return tl::unexpected(std::move(key.error()));
  // The colon is left for prepare(), so a missing one is reported when the value is read or
  // skipped.
  colon_pending_ = true;
  return std::optional<std::string_view>(*key);
}

// False means that the array was closed and its level released. True says only that pos_ is on
// something other than ']': for "[,1]" the first call returns true, and the read that follows
// fails with "expected value".
Result<bool> Reader::next_element() {
  skip_blanks();
  const std::size_t n = text_.size();
  if (pos_ >= n) return tl::unexpected(error_at(pos_, kEofList));
  const bool first = first_;
  first_ = false;
  if (text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') return tl::unexpected(error_at(pos_, "expected `,` or `]`"));
    ++pos_;
    skip_blanks();
    if (pos_ >= n) return tl::unexpected(error_at(pos_, kEofValue));
    if (text_[pos_] == ']') return tl::unexpected(error_at(pos_, "trailing comma"));
  }
  return true;
}

// Recursion here is bounded by the depth limit: each level enters before it descends.
Status Reader::skip_value() {
  // pos_ must be on the value's first byte: the callers skip blanks and any pending colon first.
  auto kind = classify();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  switch (*kind) {
    case Kind::Null: return scan_literal("null");
    case Kind::Bool: return scan_literal(text_[pos_] == 't' ? "true" : "false");
    case Kind::Number: {
      Number number;
      // Skipped values are held to the same rules as values that are read: a number out of range
      // or a bad escape still fails, and an escaped string still overwrites scratch_.
      return scan_number(number);
    }
    case Kind::String: {
      auto string = scan_string();
      if (!string) return tl::unexpected(std::move(string.error()));
      return {};
    }
    case Kind::Array: {
      if (auto st = enter(); !st) return st;
      ++pos_;
      first_ = true;
      for (;;) {
        auto more = next_element();
        if (!more) return tl::unexpected(std::move(more.error()));
        if (!*more) return {};
        skip_blanks();
        if (auto st = skip_value(); !st) return st;
      }
    }
    case Kind::Object: {
      if (auto st = enter(); !st) return st;
      ++pos_;
      first_ = true;
      for (;;) {
        auto key = next_key();
        if (!key) return tl::unexpected(std::move(key.error()));
        if (!*key) return {};
        // Takes the colon that next_key() left pending; without it, classify() would meet the ':'
        // and refuse it.
        if (auto st = prepare(); !st) return st;
        if (auto st = skip_value(); !st) return st;
      }
    }
  }
  return {};
}

Status Reader::skip() {
  if (auto st = prepare(); !st) return st;
  return skip_value();
}

// Reads a scalar fully so that the message can describe it, which puts the error just after the
// value: a boolean wanted in "[12,3]" is reported at column 4, the comma. Arrays and objects are
// not entered, so their error is at the opening bracket. If the scalar itself is malformed, its
// syntax error is returned instead.
Error Reader::invalid_type(std::string_view expected) {
  auto kind = peek();
  if (!kind) return std::move(kind.error());
  std::string found;
  switch (*kind) {
    case Kind::Null: {
      if (auto st = scan_literal("null"); !st) return std::move(st.error());
      found = kFoundNull;
      break;
    }
    case Kind::Bool: {
      const bool value = text_[pos_] == 't';
      if (auto st = scan_literal(value ? "true" : "false"); !st) return std::move(st.error());
      found = found_bool(value);
      break;
    }
    case Kind::Number: {
      Number number;
      if (auto st = scan_number(number); !st) return std::move(st.error());
      found = found_number(number);
      break;
    }
    case Kind::String: {
      auto string = scan_string();
      if (!string) return std::move(string.error());
      found = found_string(*string);
      break;
    }
    case Kind::Array: found = kFoundSequence; break;
    case Kind::Object: found = kFoundMap; break;
  }
  // Qualified because the member of the same name hides the free function that builds the text.
  return error_at(pos_, json::invalid_type(found, expected));
}

// Recursion here is bounded by the depth limit: each level enters before it descends.
Status Reader::read_into(nlohmann::json& out) {
  auto kind = classify();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  switch (*kind) {
    case Kind::Null: {
      out = nullptr;
      return scan_literal("null");
    }
    case Kind::Bool: {
      const bool value = text_[pos_] == 't';
      out = value;
      return scan_literal(value ? "true" : "false");
    }
    case Kind::Number: {
      Number number;
      if (auto st = scan_number(number); !st) return st;
      // The three number types stay distinct in the document, so large unsigned and negative
      // integers keep their exact value and do not pass through a double.
      switch (number.type) {
        case Number::Type::Unsigned: out = number.u; break;
        case Number::Type::Negative: out = number.i; break;
        case Number::Type::Float: out = number.f; break;
      }
      return {};
    }
    case Kind::String: {
      auto string = scan_string();
      if (!string) return tl::unexpected(std::move(string.error()));
      // Must copy: the view may point into scratch_, and the document has to outlive both it and
      // the input.
      out = nlohmann::json::string_t(*string);
      return {};
    }
    case Kind::Array: {
      if (auto st = enter(); !st) return st;
      ++pos_;
      first_ = true;
      out = nlohmann::json::array();
      auto& array = out.get_ref<nlohmann::json::array_t&>();
      for (;;) {
        auto more = next_element();
        if (!more) return tl::unexpected(std::move(more.error()));
        if (!*more) return {};
        skip_blanks();
        // The new element is filled in place. The reference to it is used only until this call
        // returns, so growth of the array on the next round does no harm.
        if (auto st = read_into(array.emplace_back()); !st) return st;
      }
    }
    case Kind::Object: {
      if (auto st = enter(); !st) return st;
      ++pos_;
      first_ = true;
      out = nlohmann::json::object();
      auto& object = out.get_ref<nlohmann::json::object_t&>();
      for (;;) {
        auto key = next_key();
        if (!key) return tl::unexpected(std::move(key.error()));
        if (!*key) return {};
        // Copied now: the key may live in scratch_, which the value's strings reuse. Text we
        // wrote has its keys in order, so a key after the last one goes straight to the end;
        // a repeated key finds its member again, and the value read last wins.
        std::string name(**key);
        // The comparison is strict, so a key equal to the last one takes the try_emplace branch
        // and finds the existing member. For the keys a, c, b, the first also goes through
        // try_emplace because the object is empty, c is placed at the end, and b is looked up.
        auto slot = !object.empty() && object.rbegin()->first < name
                        ? object.emplace_hint(object.end(), std::move(name), nullptr)
                        : object.try_emplace(std::move(name)).first;
        if (auto st = prepare(); !st) return st;
        if (auto st = read_into(slot->second); !st) return st;
      }
    }
  }
  return {};
}

// Reads one value and leaves what follows unread. Because it starts with prepare(), it also works
// right after next_key(), to take a member's value as a free document. A failure discards the
// partly filled result.
Result<nlohmann::json> Reader::read_document() {
  if (auto st = prepare(); !st) return tl::unexpected(std::move(st.error()));
  nlohmann::json out;
  if (auto st = read_into(out); !st) return tl::unexpected(std::move(st.error()));
  return out;
}

Result<nlohmann::json> parse(std::string_view text) {
  Reader reader(text);
  auto document = reader.read_document();
  if (!document) return document;
  // Without this check, text such as "1 2" would be accepted as 1.
  if (auto st = reader.finish(); !st) return tl::unexpected(std::move(st.error()));
  return document;
}

}  // namespace noru::json
