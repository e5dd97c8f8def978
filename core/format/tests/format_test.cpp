/*
 * Pins the exact text of the number, duration and error formatters with tables of values and
 * wanted strings. The rows sit mostly at edges: ties, unit changes, carries, negative values and
 * the ends of a type's range. The two families round differently: fixed takes an exact tie to the
 * even digit, duration_compact takes it away from zero.
 */
#include "core/format/format.h"

#include <chrono>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace noru::format {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// A tie exists only where binary holds the value exactly: 347.5 lies midway and goes to the even
// 348, while 2.675 is stored slightly low and gives 2.67. A negative count of decimals acts as
// zero, a negative value that rounds to zero keeps its sign, and infinity gets no decimals.
TEST(Fixed, WritesExactlyTheDecimalsAsked) {
  const struct {
    double value;
    int decimals;
    std::string want;
  } cases[] = {
      {2.25, 1, "2.2"},    // an exact binary tie rounds to even
      {2.35, 1, "2.4"},    // 2.35 is a little above in binary
      {2.675, 2, "2.67"},  // 2.675 is a little below in binary
      {0.125, 2, "0.12"},
      {1.0, 2, "1.00"},
      {347.5, 0, "348"},
      {-0.04, 1, "-0.0"},
      {12.3456, 3, "12.346"},
      {5.0, -1, "5"},
      {1e21, 1, "1000000000000000000000.0"},
      {std::numeric_limits<double>::infinity(), 2, "inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(fixed(c.value, c.decimals), c.want);
  }
}

// The smallest double, 5e-324, needs 323 zeros after the point before its one digit, so the length
// of the output depends on the exponent.
TEST(PlainDecimal, SpellsTheShortestDigitsOutWhateverTheExponent) {
  const struct {
    double value;
    std::string want;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {-1.5e-7, "-0.00000015"},
      {1e16, "10000000000000000.0"},
      {123.0, "123.0"},
      {0.1, "0.1"},
      {5e-324, "0." + std::string(323, '0') + "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    append_plain_decimal(out, shortest_digits(c.value));
    EXPECT_EQ(out, c.want);
  }
  // A float's own shortest digits, not those of the double it widens to.
  std::string out;
  append_plain_decimal(out, shortest_digits(0.1f));
  EXPECT_EQ(out, "0.1");
  // The exponent belongs to the first digit: "15" with -7 means 1.5e-7, which puts six zeros
  // between the point and the 15.
  const ShortestDigits digits = shortest_digits(-1.5e-7);
  EXPECT_TRUE(digits.is_negative);
  EXPECT_EQ(digits.digits, "15");
  EXPECT_EQ(digits.exponent, -7);
}

// The unit follows the magnitude, so -1500ms prints in seconds. Nothing is rounded and trailing
// zeros are dropped: 999999999ns stays just below a second as 999.999999ms.
TEST(DurationShort, SecondsFromOneSecondElseMilliseconds) {
  const struct {
    nanoseconds d;
    std::string want;
  } cases[] = {
      {0ns, "0ms"},
      {60s, "60s"},
      {1s, "1s"},
      {347500ms, "347.5s"},
      {1250ms, "1.25s"},
      {1s + 1ns, "1.000000001s"},
      {250ms, "250ms"},
      {999ms, "999ms"},
      {999999999ns, "999.999999ms"},
      {500us, "0.5ms"},
      {999999ns, "0.999999ms"},
      {1000ns, "0.001ms"},
      {1ns, "0.000001ms"},
      {1ms, "1ms"},
      {-250ms, "-250ms"},
      {-1500ms, "-1.5s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(duration_short(c.d), c.want);
  }
}

// The minimum is -2^63 nanoseconds, whose magnitude does not fit the signed 64-bit type, so plain
// negation would overflow. Seconds are the largest unit, as 3600s shows.
TEST(DurationCompact, LargestUnitWithExactDecimals) {
  const struct {
    nanoseconds d;
    std::string want;
  } cases[] = {
      {0ns, "0ns"},
      {17ns, "17ns"},
      {999ns, "999ns"},
      {1000ns, "1\u00B5s"},
      {250us, "250\u00B5s"},
      {812400ns, "812.4\u00B5s"},
      {999999ns, "999.999\u00B5s"},
      {1ms, "1ms"},
      {1204500ns, "1.2045ms"},
      {3214100ns, "3.2141ms"},
      {999ms, "999ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {2500ms, "2.5s"},
      {1s + 1ns, "1.000000001s"},
      {3600s, "3600s"},
      {-1500ns, "-1.5\u00B5s"},
      {nanoseconds::min(), "-9223372036.854775808s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(duration_compact(c.d), c.want);
  }
}

// The unit is chosen before rounding: 999999ns is 999.999 microseconds and rounds to 1000.00 of
// them, not to 1.00ms. A negative precision acts as zero, so 2500ms with -3 rounds 2.5 up to 3s.
TEST(DurationCompact, RoundsHalfAwayFromZeroToThePrecision) {
  const struct {
    nanoseconds d;
    int precision;
    std::string want;
  } cases[] = {
      {1204500ns, 2, "1.20ms"},
      {1205000ns, 2, "1.21ms"},  // exactly half rounds up
      {1204999ns, 2, "1.20ms"},
      {1204500ns, 0, "1ms"},
      {1500us, 0, "2ms"},
      {1204500ns, 8, "1.20450000ms"},  // more decimals than nanoseconds give: zeros
      {1s, 2, "1.00s"},
      {17ns, 2, "17.00ns"},
      {17ns, 0, "17ns"},
      {0ns, 1, "0.0ns"},
      {999999ns, 2, "1000.00\u00B5s"},  // the carry keeps the unit
      {999960us, 1, "1000.0ms"},
      {-1205000ns, 2, "-1.21ms"},
      {2500ms, -3, "3s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(duration_compact(c.d, c.precision), c.want);
  }
}

TEST(WithCauses, JoinsMessageAndCausesOutermostFirst) {
  Error inner{ErrorKind::Io, "inner"};
  EXPECT_EQ(with_causes(inner), "inner");
  // The last wrap becomes the outermost message and is printed first.
  EXPECT_EQ(with_causes(inner.wrapped("middle").wrapped("outer")), "outer: middle: inner");
}

}  // namespace
}  // namespace noru::format
