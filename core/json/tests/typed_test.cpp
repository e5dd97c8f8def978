/*
 * Checks the typed layer, which moves C++ records to and from JSON through field descriptions
 * instead of hand-written parsing. A sample record is read from text and from a parsed document by
 * the same function, and the two routes are compared in values and messages. Text errors carry a
 * position and document errors do not. Further tests cover the single-value readers, the wording
 * of messages, and writing, where text and document output differ in key order and float width.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace noru::json {
namespace {

// A record in the style of the worker's replies: required and defaulted fields, an enum,
// an optional, a nested list.
enum class Backend { Cpu, Gpu, Auto };
// The order must match the enumerators, because reading casts the found index to Backend and
// writing uses the value as an index. Swapping two names would silently swap their meaning.
constexpr std::string_view kBackendNames[] = {"Cpu", "Gpu", "Auto"};

// Matching is exact, so "gpu" is refused although "Gpu" is known. A non-string fails earlier, with
// the message from read_str, and out is assigned only after both checks pass.
Status read_value(Source& in, Backend& out) {
  auto name = read_str(in, "a string");
  if (!name) return tl::unexpected(std::move(name.error()));
  auto index = variant_index(*name, kBackendNames);
  if (!index) return tl::unexpected(in.error(unknown_variant(*name, kBackendNames)));
  out = static_cast<Backend>(*index);
  return {};
}
// The value must be one of the three enumerators, as the index is not checked.
void write_value(Sink& out, Backend value) {
  out.string(kBackendNames[static_cast<std::size_t>(value)]);
}

// The initial values are what a reader leaves in place when a defaulted field is absent. Starting
// p at NaN lets a test tell an absent p from one that was read as zero.
struct Device {
  std::string name;
  std::uint32_t memory = 0;
  std::optional<std::uint16_t> channel;
  Backend backend = Backend::Auto;
  std::vector<std::string> tags;
  float p = std::numeric_limits<float>::quiet_NaN();
};

// The pointer is unnamed and serves only to pick the overload by type. The order of the fields
// fixes both their positions in the array form and their order in written text, so moving one
// changes the format. Fields without defaulted(), here name and memory, are required.
constexpr auto describe(const Device*) {
  using format::field;
  return format::record("Device", field("name", &Device::name), field("memory", &Device::memory),
                        field("channel", &Device::channel).defaulted(),
                        field("backend", &Device::backend).defaulted(),
                        field("tags", &Device::tags).defaulted(),
                        field("p", &Device::p).defaulted());
}

// Filling starts from a Device with its defaults, and a failed read returns the error instead of
// the partly filled record.
Result<Device> read_device(Source& in) {
  Device device;
  NORU_TRY(read_record(in, device));
  return device;
}

void write_device(Sink& out, const Device& device) { write_record(out, device); }

// The three texts describe the same device: members out of order, values by position, and blanks
// with an unknown nested member that must be skipped whole. Reading through a parsed document must
// give the same result.
TEST(JsonReadRecord, ReadsTheObjectAndTheArrayForm) {
  const std::string texts[] = {
      R"({"tags":["x","y"],"memory":8,"name":"gpu0","backend":"Gpu","channel":3,"p":0.5})",
      R"(["gpu0",8,3,"Gpu",["x","y"],0.5])",
      R"( { "name" : "gpu0" , "memory" : 8 , "extra" : [[{"deep":[1,{"a":null}]}]] ,
           "channel":3,"backend":"Gpu","tags":["x","y"],"p":0.5} )",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto got = read_from_text(text, read_device);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->name, "gpu0");
    EXPECT_EQ(got->memory, 8u);
    EXPECT_EQ(got->channel, 3);
    EXPECT_EQ(got->backend, Backend::Gpu);
    EXPECT_EQ(got->tags, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(got->p, 0.5f);

    auto document = parse(text);
    ASSERT_TRUE(document.has_value());
    auto from_document = read_from_document(*document, read_device);
    ASSERT_TRUE(from_document.has_value()) << from_document.error().message;
    EXPECT_EQ(from_document->name, "gpu0");
    EXPECT_EQ(from_document->tags, got->tags);
  }
}

// The array form may stop early as long as the required leading fields are there, so ["a",1] is
// enough.
TEST(JsonReadRecord, AbsentDefaultedFieldsKeepTheirDefaults) {
  for (const std::string text : {R"({"name":"a","memory":1})", R"(["a",1])"}) {
    SCOPED_TRACE(text);
    auto got = read_from_text(text, read_device);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->channel, std::nullopt);
    EXPECT_EQ(got->backend, Backend::Auto);
    EXPECT_TRUE(got->tags.empty());
    // NaN compares unequal to itself, so an equality check could not confirm the default.
    EXPECT_TRUE(std::isnan(got->p));
  }
  // For an optional field, an explicit null reads the same as leaving the member out.
  auto null_channel = read_from_text(R"({"name":"a","memory":1,"channel":null})", read_device);
  ASSERT_TRUE(null_channel.has_value());
  EXPECT_EQ(null_channel->channel, std::nullopt);
}

// A rejected scalar is reported one column past its end when more text follows: -1 fills columns
// 22 and 23, and the error says 24. At the end of the text the column stays on the last byte, so a
// lone 5 gives column 1. A wrong container is reported at its opening brace, and a missing field
// at the closing one. The length message counts all 6 fields, though 2 would suffice.
TEST(JsonReadRecord, ErrorsFromTextAndFromADocument) {
  const struct {
    std::string text;
    std::string message;
    int column;
  } cases[] = {
      {R"({"memory":1})", "missing field `name`", 12},
      {R"({"name":"a","memory":-1})", "invalid value: integer `-1`, expected u32", 24},
      {R"({"name":"a","memory":4294967296})", "invalid value: integer `4294967296`, expected u32",
       32},
      {R"({"name":"a","memory":300.0})", "invalid type: floating point `300.0`, expected u32", 27},
      {R"({"name":"a","memory":"5"})", R"(invalid type: string "5", expected u32)", 25},
      {R"({"name":5,"memory":1})", "invalid type: integer `5`, expected a string", 10},
      {R"({"name":null,"memory":1})", "invalid type: null, expected a string", 13},
      {R"({"name":"a","memory":1,"backend":"gpu"})",
       "unknown variant `gpu`, expected one of `Cpu`, `Gpu`, `Auto`", 39},
      {R"({"name":"a","memory":1,"channel":70000})", "invalid value: integer `70000`, expected u16",
       39},
      {R"({"name":"a","memory":1,"tags":["x",5]})", "invalid type: integer `5`, expected a string",
       37},
      {R"({"name":"a","memory":1,"tags":{}})", "invalid type: map, expected a sequence", 31},
      {R"({"name":"a","memory":1,"p":true})", "invalid type: boolean `true`, expected f32", 32},
      {R"(["a"])", "invalid length 1, expected struct Device with 6 elements", 5},
      {R"([])", "invalid length 0, expected struct Device with 6 elements", 2},
      {R"(5)", "invalid type: integer `5`, expected struct Device", 1},
      {R"("dev")", R"(invalid type: string "dev", expected struct Device)", 5},
      {R"(null)", "invalid type: null, expected struct Device", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_from_text(c.text, read_device);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(got.error().message, fmt::format("{} at line 1 column {}", c.message, c.column));

    // The same message is expected without a position, which is why the table keeps message and
    // column apart.
    auto document = parse(c.text);
    ASSERT_TRUE(document.has_value());
    auto from_document = read_from_document(*document, read_device);
    ASSERT_FALSE(from_document.has_value());
    EXPECT_EQ(from_document.error().message, c.message);
  }
}

// Most of these texts are malformed, so parse() would refuse them before a document could exist.
// In the first case the repeated key fills columns 13 to 18 and the error comes at column 19,
// ahead of the stray bracket at column 20.
TEST(JsonReadRecord, TextOnlyErrors) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      // Detected at the repeated key, before its value is looked at.
      {R"({"name":"a","name":]})", "duplicate field `name` at line 1 column 19"},
      {R"(["a",1,null,"Cpu",[],0.5,7])", "trailing characters at line 1 column 26"},
      {R"(["a",1,null,"Cpu",[],0.5,])", "trailing comma at line 1 column 26"},
      // An unknown member is skipped, but must be well formed.
      {R"({"name":"a","memory":1,"extra":[1,]})", "trailing comma at line 1 column 35"},
      {R"({"name":"a","memory":1,"extra":{"k" 1}})", "expected `:` at line 1 column 37"},
      {R"({"name":"a","memory":1} 1)", "trailing characters at line 1 column 25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_from_text(c.text, read_device);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, c.message);
  }
}

// The text reader sees both members and refuses the second at its key. The document reader can't
// see the repetition, because parse() has already dropped "a" and kept "b".
TEST(JsonReadRecord, RepeatedMemberIsRefusedInTextButLastWinsInADocument) {
  const std::string text = R"({"name":"a","memory":1,"name":"b"})";
  auto from_text = read_from_text(text, read_device);
  ASSERT_FALSE(from_text.has_value());
  EXPECT_EQ(from_text.error().message, "duplicate field `name` at line 1 column 30");

  auto document = parse(text);
  ASSERT_TRUE(document.has_value());
  auto from_document = read_from_document(*document, read_device);
  ASSERT_TRUE(from_document.has_value());
  EXPECT_EQ(from_document->name, "b");
}

TEST(JsonReadRecord, SkippedMemberCountsTowardsTheDepthLimit) {
  // The record is one level; its unknown member may nest 126 more.
  auto with_member = [](int depth) {
    return R"({"name":"a","memory":1,"x":)" + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + "}";
  };
  // 126 brackets plus the record itself make 127 levels, the most that is allowed. With 127
  // brackets the last one fails, and as 27 bytes precede the first bracket, it stands at column 27
  // + 127 = 154.
  EXPECT_TRUE(read_from_text(with_member(126), read_device).has_value());
  auto got = read_from_text(with_member(127), read_device);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "recursion limit exceeded at line 1 column 154");
}

// A number that is an integer but does not fit is an "invalid value", while one held as a float is
// an "invalid type", even when whole like 1e2. An integer past the 64-bit range is already a float
// in the document, so 18446744073709551616 is refused as a type and shown in its shortest digits,
// padded with zeros.
TEST(JsonTypedReads, IntegersAreCheckedForWidthAndSign) {
  const struct {
    std::string text;
    // The readers return different integer types, so the lambdas widen or cast to one common type.
    // They capture nothing and therefore convert to a plain function pointer. A negative result
    // wraps in the cast, which does no harm because only success and the message are checked.
    Result<std::uint64_t> (*read)(Source&);
    std::string message;  // empty: reads
  } cases[] = {
      {"65535",
       [](Source& in) { return read_u16(in).map([](auto v) -> std::uint64_t { return v; }); }, ""},
      {"65536",
       [](Source& in) { return read_u16(in).map([](auto v) -> std::uint64_t { return v; }); },
       "invalid value: integer `65536`, expected u16"},
      {"18446744073709551615", read_u64, ""},
      {"18446744073709551616", read_u64,
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"-1", read_usize, "invalid value: integer `-1`, expected usize"},
      {"1e2", read_u64, "invalid type: floating point `100.0`, expected u64"},
      {"-2147483649",
       [](Source& in) {
         return read_i32(in).map([](auto v) { return static_cast<std::uint64_t>(v); });
       },
       "invalid value: integer `-2147483649`, expected i32"},
      {"2147483648",
       [](Source& in) {
         return read_i32(in).map([](auto v) { return static_cast<std::uint64_t>(v); });
       },
       "invalid value: integer `2147483648`, expected i32"},
      {"9223372036854775808",
       [](Source& in) {
         return read_i64(in).map([](auto v) { return static_cast<std::uint64_t>(v); });
       },
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"-9223372036854775808",
       [](Source& in) {
         return read_i64(in).map([](auto v) { return static_cast<std::uint64_t>(v); });
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto document = parse(c.text);
    ASSERT_TRUE(document.has_value());
    auto got = read_from_document(*document, c.read);
    if (c.message.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().message;
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.message);
    }
  }
}

// The float readers take unsigned, signed and fractional numbers, but not null. A next_element()
// call has to come before the read of its element, and the bool inside its result says whether
// there is one.
TEST(JsonTypedReads, FloatsAcceptAnyNumber) {
  auto doc = parse("[1,-2,0.7,null]").value();
  DocumentSource in(doc);
  ASSERT_TRUE(in.begin_array().has_value());
  ASSERT_TRUE(*in.next_element());
  EXPECT_EQ(read_f32(in).value(), 1.0f);
  ASSERT_TRUE(*in.next_element());
  EXPECT_EQ(read_f64(in).value(), -2.0);
  ASSERT_TRUE(*in.next_element());
  EXPECT_EQ(read_f32(in).value(), 0.7f);
  ASSERT_TRUE(*in.next_element());
  EXPECT_EQ(read_f64(in).error().message, "invalid type: null, expected f64");
}

// Floats are spelled without an exponent and keep a fraction, so 1e20 is written out in full and
// 300 ends in ".0". The sign of negative zero is kept.
TEST(JsonTexts, FoundValues) {
  EXPECT_EQ(found_float(300.0), "floating point `300.0`");
  EXPECT_EQ(found_float(1e20), "floating point `100000000000000000000.0`");
  EXPECT_EQ(found_float(1e-7), "floating point `0.0000001`");
  EXPECT_EQ(found_float(-1.25), "floating point `-1.25`");
  EXPECT_EQ(found_float(-0.0), "floating point `-0.0`");
  // The explicit length of 13 is needed because the string contains a zero byte, at which a plain
  // literal would end. Control characters are escaped, while the two UTF-8 bytes at the end pass
  // through unchanged.
  EXPECT_EQ(found_string(std::string("a\"b\\c\t\r\n\0\x1b\x7f\xC3\xA9", 13)),
            R"(string "a\"b\\c\t\r\n\0\u{1b}\u{7f})"
            "\xC3\xA9\"");
  EXPECT_EQ(found_bool(false), "boolean `false`");
  EXPECT_EQ(found_integer(std::int64_t{-1}), "integer `-1`");
}

// The wording depends on the count: none, one name alone, two joined by "or", and a comma list
// after "one of" from three on.
TEST(JsonTexts, UnknownVariantListsTheNames) {
  const struct {
    std::vector<std::string_view> names;
    std::string message;
  } cases[] = {
      {{}, "unknown variant `x`, there are no variants"},
      {{"A"}, "unknown variant `x`, expected `A`"},
      {{"A", "B"}, "unknown variant `x`, expected `A` or `B`"},
      {{"A", "B", "C"}, "unknown variant `x`, expected one of `A`, `B`, `C`"},
  };
  for (const auto& c : cases) EXPECT_EQ(unknown_variant("x", c.names), c.message);
}

// The text writer prints the shortest digits that identify the f32, so 0.7f comes out as 0.7. An
// empty optional without omitted_when_absent() is written as null, not dropped.
TEST(JsonWriteRecord, WritesFieldsInDeclarationOrder) {
  Device device{"gpu \"0\"", 8, std::nullopt, Backend::Gpu, {"x"}, 0.7f};
  const std::string text = write_to_text([&](Sink& out) { write_device(out, device); });
  EXPECT_EQ(
      text,
      R"({"name":"gpu \"0\"","memory":8,"channel":null,"backend":"Gpu","tags":["x"],"p":0.7})");

  auto back = read_from_text(text, read_device);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->name, device.name);
  EXPECT_EQ(back->p, 0.7f);

  // A document holds doubles: the f32 is widened, as a stored settings value is.
  nlohmann::json document = write_to_document([&](Sink& out) { write_device(out, device); });
  // Here the keys are sorted instead of in declaration order, and p shows the digits of the
  // widened double.
  EXPECT_EQ(
      to_text(document),
      R"({"backend":"Gpu","channel":null,"memory":8,"name":"gpu \"0\"","p":0.699999988079071,"tags":["x"]})");
  // Widening a float to a double is exact, so narrowing it again on reading gives back the same
  // 0.7f.
  auto from_document = read_from_document(document, read_device);
  ASSERT_TRUE(from_document.has_value());
  EXPECT_EQ(from_document->p, 0.7f);

  // JSON has no spelling for NaN, so the writer puts null in its place.
  device.p = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(
      write_to_text([&](Sink& out) { write_device(out, device); }).ends_with(R"("p":null})"));
}

// A member the writer leaves out while it holds nothing.
struct Phase {
  std::string phase;
  std::optional<std::string> kind;
};

// omitted_when_absent() works in both directions: an empty kind is not written, and a text without
// kind reads back as empty, with no defaulted() needed.
constexpr auto describe(const Phase*) {
  return format::record("Phase", format::field("phase", &Phase::phase),
                        format::field("kind", &Phase::kind).omitted_when_absent());
}

TEST(JsonWriteRecord, AnEmptyOmittedMemberIsLeftOut) {
  const auto text = [](const Phase& p) {
    return write_to_text([&](Sink& out) { write_record(out, p); });
  };
  EXPECT_EQ(text({"working", "polishing"}), R"({"phase":"working","kind":"polishing"})");
  EXPECT_EQ(text({"listening", std::nullopt}), R"({"phase":"listening"})");
  // The return type is spelled out because the lambda must yield either an error or a Phase, and a
  // deduced type would be plain Phase.
  auto back = read_from_text(R"({"phase":"listening"})", [](Source& in) -> Result<Phase> {
    Phase p;
    NORU_TRY(read_record(in, p));
    return p;
  });
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->kind, std::nullopt);
}

}  // namespace
}  // namespace noru::json
