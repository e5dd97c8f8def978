/*
 * Tests how version texts are parsed, written back and ordered. The helper v reads texts that must
 * be valid, while the refusal table calls Semver::parse itself to see its errors.
 */
#include "shell/updater/semver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace noru::shell {
namespace {

using ::testing::ElementsAre;

// On a bad text it records a failure that names the text and returns a default version, so the
// test goes on.
Semver v(std::string_view text) {
  auto parsed = Semver::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error().message);
  return parsed.value_or(Semver{});
}

TEST(Semver, ParsesEveryPartAndWritesItBack) {
  const Semver full = v("4.12.0-rc.1.x-y+build.007");
  EXPECT_EQ(full.major, 4u);
  EXPECT_EQ(full.minor, 12u);
  EXPECT_EQ(full.patch, 0u);
  EXPECT_THAT(full.pre_release, ElementsAre("rc", "1", "x-y"));
  EXPECT_THAT(full.build, ElementsAre("build", "007"));  // build numbers may lead with zeros
  EXPECT_EQ(full.to_string(), "4.12.0-rc.1.x-y+build.007");
  // The largest 64-bit value is still accepted; the refusal table below holds the next number,
  // which is too large.
  EXPECT_EQ(v("18446744073709551615.0.1").major, UINT64_MAX);
}

TEST(Semver, RefusesAnythingButTheExactForm) {
  // Nothing is trimmed or repaired: a blank or a leading v is refused. The reason is compared too,
  // so a text refused by the wrong rule also fails.
  const struct {
    std::string_view text;
    std::string_view why;
  } cases[] = {
      {"", "expected MAJOR.MINOR.PATCH"},
      {"4.1", "expected MAJOR.MINOR.PATCH"},
      {"4.1.1.0", "expected MAJOR.MINOR.PATCH"},
      {"v4.1.1", "a version number holds only digits"},
      {" 4.1.1", "a version number holds only digits"},
      {"4.1.1 ", "a version number holds only digits"},
      {"4..1", "expected MAJOR.MINOR.PATCH"},
      {"04.1.1", "a version number has no leading zero"},
      {"18446744073709551616.0.0", "a version number is too large"},
      {"4.1.1-", "an empty identifier"},
      {"4.1.1-rc..1", "an empty identifier"},
      {"4.1.1+", "an empty identifier"},
      {"4.1.1-01", "a numeric pre-release identifier has no leading zero"},
      {"4.1.1-rc_1", "an identifier holds only ASCII letters, digits and '-'"},
      {"4.1.1+a+b", "an identifier holds only ASCII letters, digits and '-'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = Semver::parse(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(parsed.error().message, fmt::format("invalid version \"{}\": {}", c.text, c.why));
  }
}

TEST(Semver, OrdersByPrecedence) {
  // Each is below the next; the pre-release rules are the subtle part.
  const std::string_view ascending[] = {
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.1",
      "1.1.0",
      "1.10.0",
      "2.0.0",
      "18446744073709551615.0.0",
  };
  // Compares neighbours in both directions. Numeric identifiers compare as numbers, so beta.2 is
  // below beta.11 although text order would reverse them; a number is below a word, and a
  // pre-release is below its release.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(fmt::format("{} < {}", ascending[i], ascending[i + 1]));
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1]));
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
  }
  EXPECT_EQ(v("4.1.1+a"), v("4.1.1+b"));                     // build metadata does not count
  // Twenty nines do not fit into 64 bits, yet such an identifier has to parse and still rank as a
  // number.
  EXPECT_LT(v("1.0.0-99999999999999999999"), v("1.0.0-a"));  // numbers below words, any length
  EXPECT_LT(v("1.0.0-9"), v("1.0.0-10"));
}

}  // namespace
}  // namespace noru::shell
