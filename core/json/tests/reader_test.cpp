/*
 * Checks the text side of the JSON library: which texts parse() and Reader accept, what values
 * they give, and the exact message and position of a refusal. Most tests walk a table of input and
 * expected result, with a scoped trace naming the failing text. Refusals go through one helper
 * that also checks the error kind. The last test drives Reader step by step, where peeking and
 * consuming are separate calls whose order matters.
 */
#include <charconv>
#include <random>

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace noru::json {
namespace {

// The early return keeps error() from being called on a result that holds a value. The caller's
// comparison then fails against "(parsed)" as well, so the trace shows which text was wrongly
// accepted.
std::string error_of(const Result<nlohmann::json>& got) {
  EXPECT_FALSE(got.has_value());
  if (got) return "(parsed)";
  EXPECT_EQ(got.error().kind, ErrorKind::InvalidInput);
  return got.error().message;
}

TEST(JsonParse, SyntaxErrorsCarryTheirPosition) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[1,\n  x]", "expected value at line 2 column 3"},
      {"\r\n\t [}", "expected value at line 2 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[1]\f", "trailing characters at line 1 column 4"},  // form feed is no blank
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(parse(c.text)), c.message);
  }
}

std::string nested(int depth, char open, char close) {
  return std::string(static_cast<std::size_t>(depth), open) +
         std::string(static_cast<std::size_t>(depth), close);
}

// Arrays and objects share the limit of 127 open levels. The error names the bracket that goes one
// too deep, so for 128 brackets it is column 128.
TEST(JsonParse, NestsUpTo127Levels) {
  EXPECT_TRUE(parse(nested(127, '[', ']')).has_value());
  EXPECT_EQ(error_of(parse(nested(128, '[', ']'))),
            "recursion limit exceeded at line 1 column 128");

  std::string objects;
  // One opener is 5 bytes long, so 127 of them fill 635 columns and the 128th brace stands at
  // column 636.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  EXPECT_EQ(error_of(parse(objects)), "recursion limit exceeded at line 1 column 636");
  // Cuts the first 5-byte opener and the last closing brace, 6 bytes in total, which leaves a
  // balanced text of 127 levels.
  objects = objects.substr(5, objects.size() - 6);  // one level less
  EXPECT_TRUE(parse(objects).has_value());
}

// Skipping builds no value, yet it must stop at the same depth and column as parse(), or an
// ignored member could nest deeper than a parsed one.
TEST(JsonReader, SkippingRespectsTheDepthLimit) {
  const std::string fine = nested(127, '[', ']');
  Reader ok(fine);
  EXPECT_TRUE(ok.skip().has_value());
  EXPECT_TRUE(ok.finish().has_value());

  const std::string too_deep = nested(128, '[', ']');
  Reader deep(too_deep);
  auto st = deep.skip();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "recursion limit exceeded at line 1 column 128");
}

// Spelling decides the kind: a plain integer is unsigned, one with a minus is signed, and a
// fraction or exponent makes a float even when the value is whole, as in 300.0. Integers beyond 64
// bits become floats, and "-0" does too because an integer has no negative zero. A tiny value such
// as 1e-400 rounds to 0 and is no error.
TEST(JsonParse, NumbersTakeTheirKindFromHowTheyAreWritten) {
  using T = nlohmann::json::value_t;
  const struct {
    std::string text;
    T type;
    double value;
  } cases[] = {
      {"0", T::number_unsigned, 0},
      {"300", T::number_unsigned, 300},
      {"18446744073709551615", T::number_unsigned, 18446744073709551615.0},
      {"18446744073709551616", T::number_float, 18446744073709551616.0},
      {"-1", T::number_integer, -1},
      {"-9223372036854775808", T::number_integer, -9223372036854775808.0},
      {"-9223372036854775809", T::number_float, -9223372036854775809.0},
      {"-0", T::number_float, -0.0},
      {"300.0", T::number_float, 300},
      {"1e2", T::number_float, 100},
      {"1E+2", T::number_float, 100},
      {"-1.5e-3", T::number_float, -0.0015},
      {"0.1", T::number_float, 0.1},
      {"1e-400", T::number_float, 0},
      {"123456789012345678901234567890", T::number_float, 1.2345678901234568e29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->type(), c.type);
    EXPECT_EQ(got->get<double>(), c.value);
  }
  // The double comparison above is too coarse for these cases: as doubles, 18446744073709551615
  // and 18446744073709551616 are equal, and so are -0.0 and 0.0. The exact integers and the sign
  // bit are therefore checked separately.
  EXPECT_EQ(parse("18446744073709551615")->get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(parse("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(std::signbit(parse("-0")->get<double>()));
}

// Short decimals take an exact fast path; it must agree with std::from_chars everywhere.
TEST(JsonParse, DecimalsRoundLikeFromChars) {
  std::mt19937_64 rng(11);
  // The range runs past 2^53, beyond which a double can't hold each integer exactly, so rounding
  // is exercised as well as exact values.
  std::uniform_int_distribution<std::uint64_t> digits(0, (std::uint64_t{1} << 54));
  std::uniform_int_distribution<int> point(0, 17);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 20000; ++i) {
    std::string text = std::to_string(digits(rng));
    const auto at = static_cast<std::size_t>(point(rng));
    // The position counts from the right, so "12345" with 2 becomes "123.45". Position 0, or one
    // that would leave no digit before the point, adds no point.
    if (at >= 1 && at < text.size()) text.insert(text.size() - at, 1, '.');
    if (i % 2) text.append("e").append(std::to_string(exponent(rng)));
    // A bare integer would be parsed as an integer and miss the decimal path, so "7" becomes
    // "7.0".
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    if (text.size() > 1 && text[0] == '0' && text[1] != '.' && text[1] != 'e') continue;
    SCOPED_TRACE(text);
    double want = 0;
    // The result code can be ignored because the generated values are zero or lie between about
    // 1e-30 and 1.8e46, well inside the range of a double.
    std::from_chars(text.data(), text.data() + text.size(), want);
    auto got = parse(text);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->get<double>(), want);
  }
}

// A bad byte inside a number is reported at its own column, as the e of "1.e3" at column 3, and a
// number cut short at its last byte. In "[1x]" the number 1 is complete, so the complaint comes
// from the list, which wants a comma or bracket. Overflow is an error, unlike underflow.
TEST(JsonParse, RefusesNumbersOutsideTheGrammar) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 2"},
      {"1e+", "invalid number at line 1 column 3"},
      {".5", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"[1x]", "expected `,` or `]` at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(parse(c.text)), c.message);
  }
}

TEST(JsonParse, DecodesStrings) {
  const struct {
    std::string text;
    std::string value;
  } cases[] = {
      {R"("")", ""},
      {R"("plain ascii longer than one word")", "plain ascii longer than one word"},
      {R"("a\"b\\c\/\b\f\n\r\t")", "a\"b\\c/\b\f\n\r\t"},
      {R"("abcdefghij\nklmnopqrstu\u0041")", "abcdefghij\nklmnopqrstuA"},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\u20ac")", "\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->get<std::string>(), c.value);
  }
}

TEST(JsonParse, RefusesMalformedStrings) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12zz")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {R"("\ude00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud83d\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud83d")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud83dx")", "unexpected end of hex escape at line 1 column 8"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"tab\there\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"ok \xC3\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},          // overlong
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},      // surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // above U+10FFFF
      {"\"0123456789\x80\"", "invalid unicode code point at line 1 column 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(parse(c.text)), c.message);
  }
}

// The second "b" replaces the first value outright, so two members remain. The output lists "a"
// before "b" because nlohmann::json keeps object keys in a sorted map.
TEST(JsonParse, RepeatedMemberLastWinsAndKeysSort) {
  auto got = parse(R"({"b":1,"a":[true,null,-2,2.5,"s"],"b":{"x":3}})");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)["b"], nlohmann::json({{"x", 3u}}));
  EXPECT_EQ(to_text(*got), R"({"a":[true,null,-2,2.5,"s"],"b":{"x":3}})");
}

// A key has to be kept apart from the buffer before its value is decoded, or "v\t1" would
// overwrite "k\n1".
TEST(JsonParse, EscapedKeysSurviveEscapedValues) {
  // Both the key and the value go through the reader's scratch buffer.
  auto got = parse(R"({"k\n1":"v\t1","k\n2":["\u0041"]})");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ((*got)["k\n1"], "v\t1");
  EXPECT_EQ((*got)["k\n2"][0], "A");
}

// next_byte() passes over blanks and only peeks, so punctuation needs an advance(), while the
// opening quote must stay unread for take_string(). The final comma has been peeked but not
// consumed, and the error still points at it: column 17 of the text.
TEST(JsonReader, DecoderStepsReportTheirOwnTexts) {
  // A hand-written decoder in the style of the worker protocol: {"Name": payload}.
  Reader in(" {\"Feed\" : null , \"x\":1}");
  ASSERT_EQ(in.next_byte(), '{');
  in.advance();
  ASSERT_TRUE(in.enter().has_value());
  ASSERT_EQ(in.next_byte(), '"');
  auto name = in.take_string();
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, "Feed");
  ASSERT_EQ(in.next_byte(), ':');
  in.advance();
  ASSERT_TRUE(in.take_null().has_value());
  ASSERT_EQ(in.next_byte(), ',');
  EXPECT_EQ(in.error("expected value").message, "expected value at line 1 column 17");
}

}  // namespace
}  // namespace noru::json
