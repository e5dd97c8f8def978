#pragma once
// The texts Noru writes for numbers, durations and errors, so every module prints them alike.
// Pure functions, safe from any thread.

#include <chrono>
#include <string>

#include "core/error/error.h"

namespace noru::format {

// `value` with exactly `decimals` digits after the point ("{:.2f}"), rounded by fmt from the
// exact binary value: 2.25 with 1 gives "2.2", 2.675 with 2 gives "2.67". Fewer than 0 counts as 0.
std::string fixed(double value, int decimals);

// The shortest digits that read a finite value back (a float's own for a float), the power of
// ten of the first digit, and the sign: -1.5e-7 is {true, "15", -7}, 0 is {false, "0", 0}.
struct ShortestDigits {
  bool is_negative = false;
  std::string digits;
  int exponent = 0;
};
ShortestDigits shortest_digits(double value);
ShortestDigits shortest_digits(float value);

// Those digits in plain decimal whatever the exponent, ".0" on whole values: "-0.00000015",
// "10000000000000000.0", "-0.0".
void append_plain_decimal(std::string& out, const ShortestDigits& value);

// Whole seconds as "60s", other values from one second up as seconds with their fraction
// ("347.5s"), shorter ones as milliseconds ("250ms", "0.5ms", "0ms"). Exact decimals of the
// nanosecond count, no trailing zeros; a negative duration gets a leading "-".
std::string duration_short(std::chrono::nanoseconds d);

// The value in the largest of s, ms, µs and ns in which it is at least 1, as the exact decimal
// of the nanosecond count without trailing zeros: "1.2045ms", "250µs", "1.000000001s", "0ns".
std::string duration_compact(std::chrono::nanoseconds d);
// The same unit, rounded half away from zero to `precision` decimals, which are all written:
// 1.2045ms with 2 gives "1.20ms". A rounding carry keeps the unit ("1000.0ms").
// A precision below 0 counts as 0.
std::string duration_compact(std::chrono::nanoseconds d, int precision);

// The message, then each cause preceded by ": " ("outer: middle: inner").
std::string with_causes(const noru::Error& error);

}  // namespace noru::format
