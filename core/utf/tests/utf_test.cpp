/*
 * Checks the UTF-8 and UTF-16 conversions, the ASCII case helpers and the hex helpers, mostly with
 * tables of input and expected result. The recurring theme is how malformed input is divided: each
 * maximal subpart, the longest start of a character that could still have become valid, gives one
 * U+FFFD. The expected lengths and replacement counts follow from that rule, and a run on random
 * bytes compares the result with ICU. Some ASCII checks are static_asserts and fail at compile
 * time.
 */
#include "core/utf/utf.h"

#include <unicode/ustring.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/utf/ascii.h"
#include "core/utf/hex.h"

namespace noru::utf {
namespace {

using namespace std::string_literals;

const std::string kFffd = "\xEF\xBF\xBD";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The length matters as much as the code point, because callers advance by it. F0 9F 98 before "A"
// reports 3, so the "A" is read next, while E0 80 AF reports 1 because 80 can never follow E0.
TEST(DecodeUtf8, ReadsOneCodePointOrOneMaximalSubpart) {
  const struct {
    // A std::string with its own length, so the case written with the s suffix keeps its NUL byte
    // instead of ending there.
    std::string bytes;
    char32_t code_point;
    std::size_t length;
    bool is_valid;
  } cases[] = {
      {"A", U'A', 1, true},
      {"\xC3\xA9x", U'\u00E9', 2, true},
      {"\xE2\x82\xAC", U'\u20AC', 3, true},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\xEF\xBB\xBF", U'\uFEFF', 3, true},
      {"\xF0\x9F\x98", kReplacementCharacter, 3, false},  // truncated
      {"\xF0\x9F\x98"
       "A",
       kReplacementCharacter, 3, false},
      {"\xE2\x82", kReplacementCharacter, 2, false},
      {"\xC0\xAF", kReplacementCharacter, 1, false},          // overlong lead
      {"\xE0\x80\xAF", kReplacementCharacter, 1, false},      // overlong 3-byte
      {"\xED\xA0\x80", kReplacementCharacter, 1, false},      // surrogate
      {"\xF4\x90\x80\x80", kReplacementCharacter, 1, false},  // above U+10FFFF
      {"\xF5\x80", kReplacementCharacter, 1, false},
      {"\x80", kReplacementCharacter, 1, false},
      {"\xFF", kReplacementCharacter, 1, false},
      {""s, kReplacementCharacter, 0, false},
      {"\0"s, U'\0', 1, true},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the bytes, so a failing case stays readable even when it is not valid
    // UTF-8.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    Decoded d = decode_utf8(c.bytes);
    EXPECT_EQ(d.code_point, c.code_point);
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(d.is_valid, c.is_valid);
  }
}

// The number of replacements depends on where decoding fails. F0 9F 98 is one cut-off character
// and gives one, while ED A0 80 spells a surrogate, fails at its second byte and gives three.
TEST(DecodeLossy, ReplacesEachMaximalSubpart) {
  const struct {
    std::string bytes;
    std::string want;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"h\xC3\xA9llo \xF0\x9F\x98\x80", "h\xC3\xA9llo \xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", kFffd},
      {"\xC0\xAF", repeat(kFffd, 2)},
      {"\xED\xA0\x80", repeat(kFffd, 3)},
      {"\xF0\x9F\x98"
       "A\xE2\x82",
       kFffd + "A" + kFffd},
      {"\x80\x80", repeat(kFffd, 2)},
      {"a\xFF"
       "b",
       "a" + kFffd + "b"},
      {"\xE2\x82\xAC\xE2\x82", "\xE2\x82\xAC" + kFffd},
      // The W3C example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       std::string("a") + repeat(kFffd, 3) + "b" + kFffd + "c" + repeat(kFffd, 2) + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(decode_lossy(c.bytes), c.want);
    // Text is valid exactly when lossy decoding leaves it unchanged, so the table needs no
    // separate column for it.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.want);
  }
}

// A cut may come out shorter than `max`, never longer. In "a" + euro + "b" the euro sign takes
// bytes 1 to 3, so limits 1, 2 and 3 all give "a", and 4 is the first that keeps the sign.
TEST(PrefixAtBoundary, CutsBeforeASplitCharacterOnly) {
  const std::string euro = "\xE2\x82\xAC";
  const struct {
    std::string bytes;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"short", 10, "short"},
      {"exact", 5, "exact"},
      {"abcdef", 3, "abc"},
      {"a" + euro + "b", 1, "a"},
      {"a" + euro + "b", 2, "a"},
      {"a" + euro + "b", 3, "a"},
      {"a" + euro + "b", 4, "a" + euro},
      {"\xF0\x9F\x98\x80!", 3, ""},
      {"\xF0\x9F\x98\x80!", 4, "\xF0\x9F\x98\x80"},
      // Invalid bytes are no character to keep whole.
      {"a\x80\x80\x80\x80\x80", 4, "a\x80\x80\x80"},
      {"\x80\x80\x80\x80\x80", 2, "\x80\x80"},
      {"ab\xFF\xFF", 3, "ab\xFF"},
      // A truncated sequence across the cut goes with it.
      {"ab\xE2\x82", 3, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes) + " at " + std::to_string(c.max));
    EXPECT_EQ(prefix_at_boundary(c.bytes, c.max), c.want);
  }
}

// ICU's UTF-8 conversion substitutes maximal subparts too, so on random bytes both must agree.
TEST(DecodeLossy, AgreesWithIcuOnRandomBytes) {
  // The fixed seed gives the same inputs on each run with the same standard library, so a failure
  // can be repeated.
  std::mt19937 random(20240611);
  // Bytes drawn mostly from the interesting ranges: leads, continuations and ASCII.
  const unsigned char alphabet[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                                    0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
  // Both ends are inclusive, hence the minus one; sizeof equals the element count because each
  // element is one byte.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
  std::uniform_int_distribution<int> size(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    for (int n = size(random); n > 0; --n)
      bytes.push_back(static_cast<char>(alphabet[pick(random)]));

    // No byte yields more than one UTF-16 unit, so this is ample. The extra unit leaves room for
    // the terminator and keeps the buffer non-empty when there are no bytes.
    std::vector<UChar> units(bytes.size() * 2 + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    std::u16string icu(units.begin(), units.begin() + length);

    SCOPED_TRACE(testing::PrintToString(bytes));
    // ASSERT ends the test at the first mismatch instead of reporting thousands of rounds.
    ASSERT_EQ(to_utf16(bytes), icu);
    // Going through decode_lossy first must change nothing: both paths have to place their
    // replacements alike.
    ASSERT_EQ(to_utf16(decode_lossy(bytes)), icu);
    ASSERT_TRUE(is_valid_utf8(decode_lossy(bytes)));
  }
}

// The characters @ [ ` { sit directly beside the letter ranges, so a bound that is off by one
// would change them. The bytes of É and é must pass through untouched.
TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(to_ascii_lower("Hello, WORLD @[`{ \xC3\x89"), "hello, world @[`{ \xC3\x89");
  EXPECT_EQ(to_ascii_upper("Hello, world @[`{ \xC3\xA9"), "HELLO, WORLD @[`{ \xC3\xA9");
  std::string s = "MiXeD";
  to_ascii_lower_in_place(s);
  EXPECT_EQ(s, "mixed");
  to_ascii_upper_in_place(s);
  EXPECT_EQ(s, "MIXED");
  static_assert(to_ascii_lower('Z') == 'z' && to_ascii_upper('a') == 'A');
  static_assert(to_ascii_lower('@') == '@' && to_ascii_upper('{') == '{');
}

TEST(AsciiCase, ComparesAndFindsIgnoringOnlyAsciiCase) {
  const struct {
    std::string_view a;
    std::string_view b;
    bool is_equal;
  } cases[] = {
      {"", "", true},
      {"CPU", "cpu", true},
      {"Content-Length", "content-LENGTH", true},
      {"cpu", "cpu ", false},
      {"@[`{", "`{@[", false},  // the neighbours of the letters stay apart
      {"@", "`", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII, so not folded
      {"\xC3\x89", "\xC3\x89", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(equals_ascii_ignoring_case(c.a, c.b), c.is_equal);
    // The comparison must not depend on the order of its arguments.
    EXPECT_EQ(equals_ascii_ignoring_case(c.b, c.a), c.is_equal);
  }
  // The same function also takes UTF-16 text and works at compile time.
  static_assert(equals_ascii_ignoring_case(u"Kernel32.DLL", u"kernel32.dll"));
  static_assert(!equals_ascii_ignoring_case(u"\u00C9", u"\u00E9"));

  EXPECT_EQ(find_ascii_ignoring_case("<HTML><HEAD>", "<head"), 6u);
  // The search starts at 1 and so skips the match at 0, yet the result still counts from the start
  // of the text.
  EXPECT_EQ(find_ascii_ignoring_case("<head><head>", "<head", 1), 6u);
  EXPECT_EQ(find_ascii_ignoring_case("<hea", "<head"), std::string_view::npos);
  // An empty needle is found even at the very end, but a start beyond the end finds nothing.
  EXPECT_EQ(find_ascii_ignoring_case("abc", "", 3), 3u);
  EXPECT_EQ(find_ascii_ignoring_case("abc", "a", 4), std::string_view::npos);

  EXPECT_TRUE(is_ascii(""));
  // 0x7F is the highest ASCII byte and 0x80, tested below, the first one outside.
  EXPECT_TRUE(is_ascii("plain \x7F text"));
  EXPECT_FALSE(is_ascii("caf\xC3\xA9"));
  EXPECT_FALSE(is_ascii("\x80"));
}

// The rejected characters are the direct neighbours of the three digit ranges, plus NUL.
TEST(Hex, ReadsAndWritesDigits) {
  const struct {
    char c;
    int value;
  } digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1},
                {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'\0', -1}};
  for (const auto& d : digits) {
    SCOPED_TRACE(d.c);
    EXPECT_EQ(hex_digit_value(d.c), d.value);
    // Decimal digits count as lower-case hex; only A to F have a value and are still refused.
    EXPECT_EQ(is_lower_hex_digit(d.c), d.value >= 0 && !(d.c >= 'A' && d.c <= 'F'));
  }
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa0ff");
  EXPECT_EQ(to_hex({}), "");
  std::string upper = "%";
  // Appends to what is there, as a percent escape needs, and always writes two digits.
  append_hex_byte(upper, 0xe9, kUpperHexDigits);
  EXPECT_EQ(upper, "%E9");
}

TEST(Utf16, RoundTripsAndReplacesWhatCannotBeCarried) {
  EXPECT_EQ(to_utf16(""), u"");
  EXPECT_EQ(to_utf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u00E9\u20AC\U0001F600");
  EXPECT_EQ(to_utf16("x\xF0\x9F\x98"), u"x\uFFFD");
  EXPECT_EQ(to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");

  EXPECT_EQ(from_utf16(u""), "");
  EXPECT_EQ(from_utf16(u"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_TRUE(is_valid_utf16(u"a\u00E9\U0001F600"));
  // Surrogates without a partner, each worth one U+FFFD. In the last case the first high surrogate
  // is replaced, but the second still joins the low one after it.
  const struct {
    std::u16string units;
    std::string want;
  } lone[] = {
      {{u'a', char16_t(0xD83D)}, "a" + kFffd},                // high surrogate at the end
      {{char16_t(0xD83D), u'b'}, kFffd + "b"},                // high surrogate before text
      {{char16_t(0xDE00), char16_t(0xD83D)}, kFffd + kFffd},  // reversed pair
      {{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, kFffd + "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : lone) {
    SCOPED_TRACE(testing::PrintToString(c.want));
    EXPECT_EQ(from_utf16(c.units), c.want);
    EXPECT_FALSE(is_valid_utf16(c.units));
  }
}

// Takes the code points at the edges of each encoded length: 7F for one byte, 80 and 7FF for two,
// 800 and FFFF for three, 10000 and 10FFFF for four.
TEST(AppendUtf8, WritesEachLengthAndReplacesNonScalars) {
  std::string out;
  for (char32_t c :
       {U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
    out.clear();
    append_utf8(out, c);
    Decoded d = decode_utf8(out);
    EXPECT_TRUE(d.is_valid);
    EXPECT_EQ(d.code_point, c);
    // The decoder must use up the whole output, so no surplus byte was written.
    EXPECT_EQ(d.length, out.size());
  }
  // Both ends of the surrogate range and the first value past the last code point.
  for (char32_t c : {char32_t(0xD800), char32_t(0xDFFF), char32_t(0x110000)}) {
    out.clear();
    append_utf8(out, c);
    EXPECT_EQ(out, kFffd);
  }
}

}  // namespace
}  // namespace noru::utf
