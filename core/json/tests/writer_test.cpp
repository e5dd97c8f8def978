/*
 * Pins down the text the JSON writer produces and the value model that the parser and
 * DocumentBuilder share. The Writer tests send a value or a short run of calls to a fresh Writer
 * and compare its text, while a random test feeds the float formatters straight into parse. The
 * document tests go from text to a document and back, so a change on either side shows up as a
 * difference. The nesting test ties nests_within and to_readable_text to what parse accepts.
 */
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace noru::json {
namespace {

// The rows sit on both sides of each switch in notation. 0.00001 is still plain and 1e-6 is not;
// 1e15 has 16 digits before the point and stays plain, while 1e16 would have 17. The double
// widened from 0.7f prints the digits of the widened value, and NaN and the infinities come out as
// null.
TEST(JsonWriter, FloatsInShortestRoundTripForm) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    std::string_view text;
  } f64_cases[] = {
      {1.0, "1.0"},
      {300.0, "300.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123.456, "123.456"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {1.2345678901234567e19, "1.2345678901234567e19"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {static_cast<double>(0.7f), "0.699999988079071"},
      {std::nan(""), "null"},
      {kInf, "null"},
      {-kInf, "null"},
  };
  for (const auto& c : f64_cases) {
    SCOPED_TRACE(c.text);
    Writer out;
    out.f64(c.value);
    EXPECT_EQ(out.text(), c.text);
  }
  // Shortest digits must be sought in float precision: 0.7f gives 0.7 here, though the same number
  // widened to double gives 0.699999988079071 above.
  const struct {
    float value;
    std::string_view text;
  } f32_cases[] = {
      {0.7f, "0.7"},
      {0.1f, "0.1"},
      {2.0f, "2.0"},
      {16777216.0f, "16777216.0"},
      {1e16f, "1e16"},
      {3.4028235e38f, "3.4028235e38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : f32_cases) {
    SCOPED_TRACE(c.text);
    Writer out;
    out.f32(c.value);
    EXPECT_EQ(out.text(), c.text);
  }
}

// Over many magnitudes: the text reads back to the same value, and its notation follows the
// position of the decimal point (plain for -5 < k <= 16, else scientific).
TEST(JsonWriter, FloatsReadBackAndFollowTheNotationRule) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::uniform_real_distribution<double> mantissa(1, 10);
  for (int i = 0; i < 20000; ++i) {
    // Magnitudes run from 1e-30 to just under 1e31, inside the normal range of float, so the
    // narrowing on the next line neither overflows nor loses a value to zero.
    const double value = (i % 2 ? -1 : 1) * mantissa(rng) * std::pow(10.0, exponent(rng));
    // Every third value is rounded to float first, so the magnitude tested below is that of the
    // number actually printed.
    const double v = i % 3 ? value : static_cast<double>(static_cast<float>(value));
    char buf[40];
    // The formatters return the end of the text and write no terminator, so the string is built
    // from the range between `buf` and that pointer.
    const std::string text(buf,
                           i % 3 ? format_f64(v, buf) : format_f32(static_cast<float>(v), buf));
    SCOPED_TRACE(text);
    auto back = parse(text);
    ASSERT_TRUE(back.has_value());
    if (i % 3) {
      EXPECT_EQ(back->get<double>(), v);
    } else {
      // Text of a float carries only enough digits to identify the float. Read as a double it may
      // differ from `v`, so both sides are narrowed before they are compared.
      EXPECT_EQ(static_cast<float>(back->get<double>()), static_cast<float>(v));
    }
    const double magnitude = std::fabs(v);
    // In terms of k, 1e-5 has k = -4 and is plain, while 1e16 has k = 17 and is not.
    const bool plain = magnitude >= 1e-5 && magnitude < 1e16;
    EXPECT_EQ(text.find('e') == std::string::npos, plain);
    if (plain) {
      // Without a point, a whole value such as 300 would read back as an integer and lose its
      // float kind.
      EXPECT_NE(text.find('.'), std::string::npos);
    }
  }
}

// The slash, the byte 0x7f and UTF-8 sequences pass unchanged. The control row gives its length of
// 3 explicitly, since its last byte is a NUL. In the long row the first quote is at index 21, so
// it is met inside a word of the eight-byte scan, not in the tail.
TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  const struct {
    std::string value;
    std::string_view text;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"/ \xC3\xA9 \xF0\x9F\x98\x80 \x7f", "\"/ \xC3\xA9 \xF0\x9F\x98\x80 \x7f\""},
      {"a longer text with a \"quote\" after eight bytes\n",
       R"("a longer text with a \"quote\" after eight bytes\n")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Writer out;
    out.string(c.value);
    EXPECT_EQ(out.text(), c.text);
  }
}

// Covers where commas go: between siblings, but not after an opening bracket or a key, and
// correctly again after an empty container closes. The two integers are the extremes of their
// types.
TEST(JsonWriter, CompactContainersAndIntegers) {
  Writer out;
  out.begin_object();
  out.key("a");
  out.begin_array();
  out.u64(UINT64_MAX);
  out.i64(INT64_MIN);
  out.boolean(true);
  out.null();
  out.begin_object();
  out.end_object();
  out.begin_array();
  out.end_array();
  out.end_array();
  out.key("b");
  out.string("");
  out.end_object();
  EXPECT_EQ(out.text(),
            R"({"a":[18446744073709551615,-9223372036854775808,true,null,{},[]],"b":""})");
}

TEST(JsonDocument, RoundTripsThroughOurWriter) {
  const std::string text =
      R"({"arr":[1,-1,1.5,1e16,0.0001,true,false,null,"\u0001\"\\"],"empty":{},)"
      R"("nested":{"k":[[],{}]},"num":18446744073709551615,"s":"t\u00e9\ud83d\ude00"})";
  auto document = parse(text);
  ASSERT_TRUE(document.has_value()) << document.error().message;
  const std::string written = to_text(*document);
  EXPECT_EQ(written,
            "{\"arr\":[1,-1,1.5,1e16,0.0001,true,false,null,\"\\u0001\\\"\\\\\"],\"empty\":{},"
            "\"nested\":{\"k\":[[],{}]},\"num\":18446744073709551615,\"s\":"
            "\"t\xC3\xA9\xF0\x9F\x98\x80\"}");
  auto again = parse(written);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *document);
  EXPECT_EQ(to_text(*again), written);
  // Number kinds survive: 1 unsigned, -1 negative, 1e16 float.
  EXPECT_TRUE((*again)["arr"][0].is_number_unsigned());
  EXPECT_TRUE((*again)["arr"][1].is_number_integer());
  EXPECT_TRUE((*again)["arr"][3].is_number_float());
}

// The repeated key "b" replaces its first value, so 5 gives way to the null made from NaN. A
// builder with no container open takes a lone number as the whole document.
TEST(JsonDocument, BuilderMakesTheValueModel) {
  DocumentBuilder out;
  out.begin_object();
  out.key("b");
  out.i64(5);  // a whole number from 0 up is unsigned, as parsed
  out.key("a");
  out.i64(-5);
  out.key("b");
  out.f64(std::nan(""));
  out.end_object();
  nlohmann::json document = out.take();
  EXPECT_EQ(to_text(document), R"({"a":-5,"b":null})");
  DocumentBuilder again;
  again.i64(5);
  EXPECT_TRUE(again.take().is_number_unsigned());
}

// `levels` arrays (or objects under "k"), one inside the other, around 1.
nlohmann::json nested(int levels, bool objects = false) {
  nlohmann::json value = 1;
  for (int i = 0; i < levels; ++i) {
    nlohmann::json outer = objects ? nlohmann::json::object() : nlohmann::json::array();
    // Moving keeps the cost of a level constant; copying would duplicate the whole inner nest on
    // each round, which matters at 100,000 levels.
    if (objects) outer["k"] = std::move(value);
    else outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// 127 containers are the most the reader takes. In the row with the deep last member, the outer
// object adds one level to 127 arrays, and a check that looked only at the first member would miss
// it.
TEST(JsonDocument, WritesOnlyWhatTheReaderReadsBack) {
  const struct {
    std::string_view name;
    nlohmann::json document;
    bool is_readable;
  } cases[] = {
      {"scalar", 1, true},
      {"127 arrays", nested(127), true},
      {"127 objects", nested(127, true), true},
      {"128 arrays", nested(128), false},
      {"128 objects", nested(128, true), false},
      {"too deep in the last member", {{"a", 1}, {"b", nested(127)}}, false},
      {"100,000 arrays", nested(100'000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nests_within(c.document), c.is_readable);
    auto text = to_readable_text(c.document);
    ASSERT_EQ(text.has_value(), c.is_readable);
    if (c.is_readable) {
      EXPECT_EQ(parse(*text), c.document);
    } else {
      EXPECT_EQ(text.error().kind, ErrorKind::InvalidInput);
      EXPECT_EQ(text.error().message, "recursion limit exceeded");
    }
  }
  // Each container costs one level, even an empty one, and a scalar costs none. Five arrays
  // therefore pass with 5 and fail with 4.
  EXPECT_TRUE(nests_within(nested(5), 5));
  EXPECT_FALSE(nests_within(nested(5), 4));
  EXPECT_TRUE(nests_within(1, 0));
  EXPECT_FALSE(nests_within(nlohmann::json::array(), 0));
}

}  // namespace
}  // namespace noru::json
