// The one string escaper and the float notation of the debug forms.

#include "core/format/debug.h"

#include <cmath>

namespace noru::format {

namespace {

// Appends the text with backslashes and control characters written as escapes; other bytes,
// including the rest of UTF-8, pass through unchanged. Double quotes are escaped only on request.
void append_escapes(std::string& out, std::string_view text, bool escapes_quote) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // As a signed char, bytes from 0x80 up would be negative and pass the test for control
    // characters below.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      // Each continue belongs to the loop, so a byte handled in the switch skips the tests after
      // it.
      case '"': out += escapes_quote ? "\\\"" : "\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // C1 controls (U+0080..U+009F) are escaped like the C0 ones.
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}",
                     static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  append_escapes(out, text, true);
  out += '"';
}

std::string escaped(std::string_view text) {
  std::string out;
  // A lower bound only, since escapes make the text longer.
  out.reserve(text.size());
  append_escapes(out, text, false);
  return out;
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

namespace {

// Magnitudes from 1e-4 up to but not including 1e16 are written in plain form, others with an
// exponent: 0.5 gives "0.5", 1.5e-5 gives "1.5e-5" and 1e16 gives "1e16".
template <class F>
void append_float_of(std::string& out, F value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // Zero would otherwise fall under the lower limit and get an exponent. Since -0.0 equals 0, only
  // signbit can tell the sign.
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  const ShortestDigits shortest = shortest_digits(value);
  const F magnitude = std::fabs(value);
  if (magnitude < F(1e-4) || magnitude >= F(1e16)) {
    if (shortest.is_negative) out += '-';
    out += shortest.digits[0];
    // A single digit gets no point, as in "1e16".
    if (shortest.digits.size() > 1) {
      out += '.';
      out.append(shortest.digits, 1);
    }
    fmt::format_to(std::back_inserter(out), "e{}", shortest.exponent);
    return;
  }
  append_plain_decimal(out, shortest);
}

}  // namespace

// The float keeps its own type, because its shortest digits differ from those of the widened
// value: 0.1f gives "0.1", but as a double it would need many more digits.
void append_float(std::string& out, float value) { append_float_of(out, value); }
void append_float(std::string& out, double value) { append_float_of(out, value); }

}  // namespace noru::format
