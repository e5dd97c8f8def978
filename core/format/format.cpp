/*
 * Writes numbers, durations and errors as text. A duration is split in integer arithmetic into a
 * whole part and a fraction of one unit, and write then drops the trailing zeros or rounds to a
 * given precision. A floating-point value is taken apart into its shortest digits and a decimal
 * exponent, from which append_plain_decimal places the point.
 */
#include "core/format/format.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace noru::format {
namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
constexpr std::uint64_t kNanosPerMilli = 1'000'000;
constexpr std::uint64_t kNanosPerMicro = 1'000;

// A duration as a whole part and a fraction of `digits` decimal digits in `unit`.
struct Parts {
  bool is_negative = false;
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;
  int digits = 0;
  std::string_view unit;
};

std::uint64_t pow10(int n) {
  std::uint64_t v = 1;
  while (n-- > 0) v *= 10;
  return v;
}

// Unsigned magnitude: the negation of the most negative count still fits.
std::uint64_t magnitude(std::chrono::nanoseconds d) {
  auto n = d.count();
  // Converted before it is negated: the lowest count has no positive counterpart in the signed
  // type, while the unsigned subtraction wraps to exactly 2^63.
  return n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
}

// unit_nanos must be 10 to the power of digits, because write pads the fraction to that width.
// 1'500'000 ns in ms gives whole 1, fraction 500000 and digits 6.
Parts split(std::chrono::nanoseconds d, std::uint64_t unit_nanos, int digits,
            std::string_view unit) {
  std::uint64_t n = magnitude(d);
  return {d.count() < 0, n / unit_nanos, n % unit_nanos, digits, unit};
}

std::string write(const Parts& p, std::optional<int> precision) {
  std::string out = p.is_negative ? "-" : "";
  std::uint64_t whole = p.whole;
  std::string fraction;
  if (!precision) {
    if (p.fraction != 0) {
      // The padding keeps leading zeros: 1'050'000 ns has the fraction 50000, which becomes
      // "050000", then "05", and reads "1.05ms".
      fraction = fmt::format("{:0{}}", p.fraction, p.digits);
      fraction.erase(fraction.find_last_not_of('0') + 1);
    }
  } else if (*precision >= p.digits) {
    if (*precision > 0) {
      fraction = p.digits > 0 ? fmt::format("{:0{}}", p.fraction, p.digits) : "";
      // Places beyond the unit's own are exact zeros, so 5 ns with precision 2 reads "5.00ns".
      fraction.append(static_cast<std::size_t>(*precision - p.digits), '0');
    }
  } else {
    const std::uint64_t scale = pow10(p.digits - *precision);
    std::uint64_t kept = p.fraction / scale;
    // Halves round away from zero, as the sign is kept apart. 1'250'000 ns with precision 1 has
    // scale 100000, keeps 2 with 50000 left over, and becomes "1.3ms".
    if (p.fraction % scale * 2 >= scale) ++kept;
    // Rounding may fill the fraction: 1'999'000 ns with precision 1 keeps 9, rounds to 10, and
    // carries over to "2.0ms".
    if (kept == pow10(*precision)) {
      ++whole;
      kept = 0;
    }
    if (*precision > 0) fraction = fmt::format("{:0{}}", kept, *precision);
  }
  out += fmt::format("{}", whole);
  if (!fraction.empty()) out += "." + fraction;
  out += p.unit;
  return out;
}

// The unit is chosen before rounding, so 999'999 ns with precision 0 stays in microseconds and
// reads 1000 of them.
Parts compact_parts(std::chrono::nanoseconds d) {
  std::uint64_t n = magnitude(d);
  if (n >= kNanosPerSecond) return split(d, kNanosPerSecond, 9, "s");
  if (n >= kNanosPerMilli) return split(d, kNanosPerMilli, 6, "ms");
  if (n >= kNanosPerMicro) return split(d, kNanosPerMicro, 3, "\u00B5s");
  return split(d, 1, 0, "ns");
}

}  // namespace

std::string fixed(double value, int decimals) {
  return fmt::format("{:.{}f}", value, std::max(decimals, 0));
}

std::string duration_short(std::chrono::nanoseconds d) {
  if (magnitude(d) >= kNanosPerSecond)
    return write(split(d, kNanosPerSecond, 9, "s"), std::nullopt);
  // Nothing smaller than milliseconds is used: 1500 ns reads "0.0015ms".
  return write(split(d, kNanosPerMilli, 6, "ms"), std::nullopt);
}

std::string duration_compact(std::chrono::nanoseconds d) {
  return write(compact_parts(d), std::nullopt);
}

std::string duration_compact(std::chrono::nanoseconds d, int precision) {
  return write(compact_parts(d), std::max(precision, 0));
}

std::string with_causes(const noru::Error& error) {
  std::string out = error.message;
  for (const std::string& cause : error.causes) {
    out += ": ";
    out += cause;
  }
  return out;
}

namespace {

// Expects a finite value, since only then does the text have an exponent. 1234.5 is written
// "1.2345e+03" and gives the digits "12345" and the exponent 3.
template <class F>
ShortestDigits shortest_digits_of(F value) {
  // The scientific form "-d.ddde-XX" carries the shortest digits that read back.
  char buf[40];
  const auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(sci.ptr - buf));
  ShortestDigits out;
  if (text.front() == '-') {
    out.is_negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  for (const char c : text.substr(0, e))
    if (c != '.') out.digits += c;
  std::string_view exponent = text.substr(e + 1);
  // from_chars accepts a minus sign but not a plus.
  if (exponent.front() == '+') exponent.remove_prefix(1);
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), out.exponent);
  return out;
}

}  // namespace

ShortestDigits shortest_digits(double value) { return shortest_digits_of(value); }
ShortestDigits shortest_digits(float value) { return shortest_digits_of(value); }

void append_plain_decimal(std::string& out, const ShortestDigits& value) {
  if (value.is_negative) out += '-';
  const std::string& digits = value.digits;
  // The exponent counts from the first digit, so exponent 3 puts four digits before the point.
  const long point = long{value.exponent} + 1;  // digits before the decimal point
  const long count = static_cast<long>(digits.size());
  // Digits "15" with exponent -3 give point -2: two zeros follow "0." and the result is "0.0015".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point < count) {
    // The point falls inside the digits: "12345" with point 4 gives "1234.5".
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else {
    // Zeros fill up to the point: "12" with point 4 gives "1200.0", where the ".0" marks it as a
    // floating-point value.
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  }
}

}  // namespace noru::format
