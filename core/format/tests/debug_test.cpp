/*
 * Checks the debug text of strings, floats, records and tagged unions by comparing whole output
 * strings. The first tests run tables of inputs through quoted, escaped and append_float. The
 * later ones define small structs whose describe overloads supply a field table, then print values
 * of them with debug_text. Fields print in table order, so reordering a describe call changes the
 * strings wanted below.
 */
#include "core/format/debug.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace noru::format {
namespace {

using namespace std::chrono_literals;

// Texts with an embedded NUL pass a length, since the plain constructor would stop at the first
// zero byte. The last literal is split after \x7f because the c that follows would be read as one
// more hex digit; its seven bytes are a, NUL, b, 7f, c, c2 and 85.
TEST(Quoted, EscapesOddCharactersOnce) {
  const struct {
    std::string_view name;
    std::string text;
    std::string want;
  } cases[] = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", R"(say "C:\x")", R"("say \"C:\\x\"")"},
      {"named controls", "\t\r\n", R"("\t\r\n")"},
      {"nul", std::string("a\0b", 3), R"("a\0b")"},
      {"other C0 controls", "\x01\x1b\x1f", R"("\u{1}\u{1b}\u{1f}")"},
      {"backspace and form feed", "\b\f", R"("\u{8}\u{c}")"},
      {"DEL", "\x7f", R"("\u{7f}")"},
      {"C1 controls", "\xc2\x80\xc2\x85\xc2\x9f", R"("\u{80}\u{85}\u{9f}")"},
      {"after C1: not a control", "\xc2\xa0", "\"\xc2\xa0\""},
      {"other UTF-8", "\xc3\xa9\xe4\xb8\xad", "\"\xc3\xa9\xe4\xb8\xad\""},
      {"invalid UTF-8 passes", "\xff\xc2", "\"\xff\xc2\""},
      {"lone continuation", "\x85", "\"\x85\""},
      {"the mixed case",
       std::string("a\0b\x7f"
                   "c\xc2\x85",
                   7),
       R"("a\0b\u{7f}c\u{85}")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format::quoted(c.text), c.want);
  }
}

// In the last row c2 9b encodes U+009B and is escaped, while c3 a9 is a printable letter and keeps
// its two bytes.
TEST(Escaped, EscapesAsQuotedButLeavesTheQuote) {
  const struct {
    std::string_view name;
    std::string text;
    std::string want;
  } cases[] = {
      {"plain", "abc", "abc"},
      {"quote stays, backslash doubled", R"(say "C:\x")", R"(say "C:\\x")"},
      {"line breaks and nul", std::string("a\nb\r\0", 5), R"(a\nb\r\0)"},
      {"escape sequence", "\x1b[31mred", R"(\u{1b}[31mred)"},
      {"C1 control, then UTF-8", "\xc2\x9b\xc3\xa9", "\\u{9b}\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format::escaped(c.text), c.want);
  }
}

// Each value is appended as a double and again as a float, and both must give the same text. The
// float nearest 1e15 is 999999986991104, yet 1e15 is the shortest decimal that reads back as it.
// The switch to an exponent falls between 0.0001 and 0.00005 at the low end, and between 1e15 and
// 1e16 at the high end.
TEST(DebugFloat, ShortestDigitsWithExponentAtTheEnds) {
  const struct {
    double value;
    std::string want;
  } cases[] = {
      {2.0, "2.0"},
      {0.1, "0.1"},
      {0.00005, "5e-5"},
      {0.0001, "0.0001"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    std::string f64;
    append_float(f64, c.value);
    EXPECT_EQ(f64, c.want) << c.value;
    std::string f32;
    append_float(f32, static_cast<float>(c.value));
    EXPECT_EQ(f32, c.want) << c.value;
  }
  std::string widened;
  append_float(widened, 0.7f);
  EXPECT_EQ(widened, "0.7");  // shortest for the float, not for its double
}

enum class Colour { Red, Green };
// The name prints bare, without quotes, as in "colour: Red".
constexpr std::string_view debug_name(Colour c) { return c == Colour::Red ? "Red" : "Green"; }

struct Inner {
  std::string text;
  std::optional<std::uint16_t> channels;
};
// The unnamed pointer serves to select the overload by type; nothing is read through it.
constexpr auto describe(const Inner*) {
  return record("Inner", field("text", &Inner::text), field("channels", &Inner::channels));
}

struct Outer {
  Colour colour = Colour::Red;
  std::vector<Inner> inners;
  std::map<std::string, float> gains;
  std::optional<std::chrono::nanoseconds> elapsed;
  std::string secret;
};
// The writer given for secret ignores the value, so an empty secret and "k" print the same marker,
// without quotes.
constexpr auto describe(const Outer*) {
  return record("Outer", field("colour", &Outer::colour), field("inners", &Outer::inners),
                field("gains", &Outer::gains), field("elapsed", &Outer::elapsed),
                field("secret", &Outer::secret).shown_by([](std::string& out, const std::string&) {
                  out += "[REDACTED]";
                }));
}

struct Ok {};
struct Failed {
  std::string message;
};
// As a newtype, the single field prints in parentheses and without its name.
constexpr auto describe(const Failed*) {
  return record("Failed", field("message", &Failed::message)).as_newtype();
}
struct Hello {
  bool list = false;
};
constexpr auto describe(const Hello*) { return record("Hello", field("list", &Hello::list)); }
struct Reply {
  std::variant<Ok, Failed, Hello, Inner> value;
};
// Names and shapes belong to the variant's alternatives by position, so all three lists must
// change together. The name comes from this list and not from the type: an Inner prints as
// "Other", and the Newtype shape keeps its own text inside the parentheses.
constexpr auto describe(const Reply*) {
  return tagged("Reply", &Reply::value,
                std::array<std::string_view, 4>{"Ok", "Failed", "Hello", "Other"},
                std::array{Shape::Unit, Shape::Newtype, Shape::Struct, Shape::Newtype});
}

TEST(DebugForm, RecordsByTheirFieldTables) {
  EXPECT_EQ(debug_text(Outer{}),
            "Outer { colour: Red, inners: [], gains: {}, elapsed: None, secret: [REDACTED] }");
  Outer full{Colour::Green, {{"a\nb", 2}, {"", std::nullopt}}, {{"l", 0.5f}}, 12'500us, "k"};
  EXPECT_EQ(debug_text(full),
            "Outer { colour: Green, inners: [Inner { text: \"a\\nb\", channels: Some(2) }, "
            "Inner { text: \"\", channels: None }], gains: {\"l\": 0.5}, elapsed: Some(12.5ms), "
            "secret: [REDACTED] }");
}

TEST(DebugForm, TaggedUnionsByShape) {
  EXPECT_EQ(debug_text(Reply{Ok{}}), "Ok");
  EXPECT_EQ(debug_text(Reply{Failed{"no \"x\""}}), R"(Failed("no \"x\""))");
  EXPECT_EQ(debug_text(Reply{Hello{true}}), "Hello { list: true }");
  EXPECT_EQ(debug_text(Reply{Inner{"t", 1}}), R"(Other(Inner { text: "t", channels: Some(1) }))");
}

}  // namespace
}  // namespace noru::format
