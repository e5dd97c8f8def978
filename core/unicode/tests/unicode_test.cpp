#include "core/unicode/unicode.h"

#include <unicode/uchar.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace noru::unicode {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(IsWhiteSpace, MatchesTheUnicodePropertyEverywhere) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c))))
        << std::hex << static_cast<std::uint32_t>(c);
  }
  EXPECT_FALSE(is_white_space(U'\uFEFF'));
  EXPECT_TRUE(is_white_space(U'\u3000'));
}

TEST(TrimWhiteSpace, DropsUnicodeWhiteSpaceOnBothSides) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n\v\f", ""},
      {"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8 \xC2\x85", ""},  // NBSP, ideographic, line sep, NEL
      {"  hello world \n", "hello world"},
      {"\xE2\x80\x83word\xE2\x80\xAF", "word"},  // em space, narrow no-break space
      {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},          // a lone BOM is not white space
      {" \xEF\xBB\xBF x ", "\xEF\xBB\xBF x"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"  \xF0\x9F\x98\x80  ", "\xF0\x9F\x98\x80"},
      {"a", "a"},
      // Invalid bytes stop the trim where they stand.
      {" \xFF ", "\xFF"},
      {"\x80  x", "\x80  x"},
      {"x  \xC2", "x  \xC2"},
      {" \xE2\x80", "\xE2\x80"},      // truncated white space is not white space
      {"\xE2\x80\x80\x80 ", "\x80"},  // U+2000 then a stray continuation byte
      {"x\xE2\x80\x80\x80 ", "x\xE2\x80\x80\x80"},
      {" \x85", "\x85"},  // NEL's second byte alone
      {"\xA0 y \xA0", "\xA0 y \xA0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::string_view got = trim_white_space(c.text);
    EXPECT_EQ(got, c.want);
    if (!got.empty()) {
      EXPECT_GE(got.data(), c.text.data());
      EXPECT_LE(got.data() + got.size(), c.text.data() + c.text.size());
    }
  }
}

TEST(SplitWhiteSpace, GivesTheRunsBetweenUnicodeWhiteSpace) {
  using Words = std::vector<std::string_view>;
  const struct {
    std::string text;
    Words want;
  } cases[] = {
      {"", {}},
      {" \t\r\n", {}},
      {"one", {"one"}},
      {"  one  two\tthree\n", {"one", "two", "three"}},
      {"a\xC2\xA0"
       "b\xE3\x80\x80"
       "c",
       {"a", "b", "c"}},                            // NBSP, ideographic space
      {"\xEF\xBB\xBFx y", {"\xEF\xBB\xBFx", "y"}},  // a BOM is text
      {"a\xFF b", {"a\xFF", "b"}},                  // invalid bytes are text
      {"x \xE2\x80", {"x", "\xE2\x80"}},            // truncated white space is text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(split_white_space(c.text), c.want);
  }
}

TEST(CaseMapping, UsesFullRootMapping) {
  const struct {
    std::string text;
    std::string lower;
    std::string upper;
  } cases[] = {
      {"", "", ""},
      {"Hello World", "hello world", "HELLO WORLD"},
      {"I", "i", "I"},                        // root, not Turkish: no dotless i
      {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},  // İ -> i + dot above
      {"stra\xC3\x9F"
       "e",
       "stra\xC3\x9F"
       "e",
       "STRASSE"},  // ß -> SS
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82",
       "\xCE\xA3\xCE\x91\xCE\xA3"},                                     // ΣΑΣ -> σας
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // Été
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},     // Deseret, 4 bytes
      {"\xEF\xAC\x81", "\xEF\xAC\x81", "FI"},                           // ﬁ ligature
      {"A\xFF"
       "b",
       "a" + kFffd + "b", "A" + kFffd + "B"},  // invalid: lossy first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(to_lower(c.text), c.lower);
    EXPECT_EQ(to_upper(c.text), c.upper);
  }
}

TEST(CharacterClasses, FollowTheUnicodeProperties) {
  const struct {
    char32_t c;
    bool alphabetic;
    bool numeric;
    bool uppercase;
  } cases[] = {
      {U'a', true, false, false},       {U'Z', true, false, true},       {U'5', false, true, false},
      {U'_', false, false, false},      {U'\u00B2', false, true, false},  // superscript two: No
      {U'\u00C9', true, false, true},                                     // É
      {U'\u00DF', true, false, false},                                    // ß
      {U'\u0661', false, true, false},                                    // Arabic-Indic one: Nd
      {U'\u2167', true, true, true},     // Roman numeral eight: Nl, Alphabetic, Uppercase
      {U'\u4E2D', true, false, false},   // Han
      {U'\u3001', false, false, false},  // ideographic comma
      {U'\u0301', false, false, false},  // combining acute: not Alphabetic
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic);
    EXPECT_EQ(is_numeric(c.c), c.numeric);
    EXPECT_EQ(is_uppercase(c.c), c.uppercase);
    EXPECT_EQ(is_alphanumeric(c.c), c.alphabetic || c.numeric);
  }
}

}  // namespace
}  // namespace noru::unicode
