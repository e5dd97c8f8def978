/*
 * Feeds the GGUF metadata reader files built in memory or on disk and compares the whole result,
 * so a field set by mistake fails a case as surely as a missing one. Well-formed input comes from
 * the gguf writer, while malformed input is put together byte by byte with a little-endian helper.
 * Two kinds of empty result matter throughout: a default object means the metadata was refused or
 * could not be read, and one with unknown_architecture set means it was read to the end without a
 * speech architecture.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gguf_writer/gguf_writer.h"
#include "managers/model/gguf.h"
#include "noru_test/temp_dir.h"

namespace noru {
namespace {

using gguf::GgufFile;
using gguf::Value;
using gguf::ValueType;

// Writes the lowest byte first: le(3, 4) gives 03 00 00 00. The width must not exceed 8, since a
// shift by 64 bits or more is undefined.
std::string le(std::uint64_t v, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// Pairs are a vector and not a map, so that their order is kept and a key can occur twice.
std::string bytes_of(std::vector<std::pair<std::string, Value>> metadata, std::uint32_t v = 3) {
  GgufFile f;
  f.version = v;
  f.metadata = std::move(metadata);
  return gguf::gguf_bytes(f);
}

std::vector<std::string> many(std::size_t n) { return std::vector<std::string>(n, "word"); }

GgufMetadata arch(std::string a) {
  GgufMetadata m;
  // Has to run before the move on the next line, which leaves the string in an unspecified state.
  m.unknown_architecture = !is_speech_architecture(a);
  m.architecture = std::move(a);
  return m;
}

TEST(GgufMetadata, ReadsTheWantedKeysByTheirTypes) {
  // The result for refused metadata: no fields, and no verdict on the architecture either.
  const GgufMetadata none_known;
  // The result for metadata that was accepted but held nothing usable. A key of the wrong type
  // ends up here too, since it is passed over without refusing the file.
  GgufMetadata empty_file = none_known;
  empty_file.unknown_architecture = true;
  // Starts with the flag set because the cases built with it have no architecture key.
  const auto with = [](std::function<void(GgufMetadata&)> edit) {
    GgufMetadata m;
    m.unknown_architecture = true;
    edit(m);
    return m;
  };
  // An array of arrays refuses the file under a wanted and an unwanted key alike, so the
  // general.name after it is lost too. Length is judged differently: 5,000 strings under
  // general.languages refuse the file, but a far longer array under an unwanted key is skipped, as
  // the 100,000 tokens in the last test show.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, Value>> metadata;
    GgufMetadata want;
  } cases[] = {
      {"no pairs", {}, empty_file},
      {"speech architecture",
       {{"general.architecture", Value::string("whisper")}},
       arch("whisper")},
      {"other architecture", {{"general.architecture", Value::string("llama")}}, arch("llama")},
      {"case matters", {{"general.architecture", Value::string("Whisper")}}, arch("Whisper")},
      {"empty architecture", {{"general.architecture", Value::string("")}}, arch("")},
      {"architecture as a number", {{"general.architecture", Value::u32(1)}}, empty_file},
      {"languages",
       {{"general.languages", Value::strings({"en", "de"})}},
       with([](GgufMetadata& m) {
         m.languages = std::vector<std::string>{"en", "de"};
       })},
      {"empty languages", {{"general.languages", Value::strings({})}}, with([](GgufMetadata& m) {
         // An empty list is a value of its own, distinct from a missing key.
         m.languages = std::vector<std::string>{};
       })},
      {"languages of numbers",
       {{"general.languages", Value::array(ValueType::UInt32, {Value::u32(1)})}},
       empty_file},
      {"languages as a string", {{"general.languages", Value::string("en")}}, empty_file},
      {"flags by type",
       {{"stt.capability.streaming", Value::boolean(true)},
        {"stt.capability.translate", Value::u32(0)},
        {"stt.capability.lang_detect", Value::u8(2)}},
       with([](GgufMetadata& m) {
         // Booleans and small integers both serve as flags, with any non-zero number as true: u8 2
         // gives true, u32 0 gives false. The next case shows that u64, f32 and string values are
         // ignored.
         m.streaming = true;
         m.translate = false;
         m.lang_detect = true;
       })},
      {"flags of other types",
       {{"stt.capability.streaming", Value::u64(1)},
        {"stt.capability.translate", Value::f32(1.0f)},
        {"stt.capability.lang_detect", Value::string("yes")}},
       empty_file},
      {"signed flags",
       {{"stt.capability.streaming", Value::i8(-1)}, {"stt.capability.translate", Value::i32(0)}},
       with([](GgufMetadata& m) {
         // Signed numbers follow the same non-zero rule, so -1 is true.
         m.streaming = true;
         m.translate = false;
       })},
      {"last occurrence wins",
       {{"general.name", Value::string("first")}, {"general.name", Value::string("second")}},
       with([](GgufMetadata& m) { m.name = "second"; })},
      {"invalid UTF-8 replaced",
       {{"stt.variant", Value::string("a\xff"
                                      "b")}},
       with([](GgufMetadata& m) {
         // The bad byte becomes U+FFFD, three bytes in UTF-8. The literal is split because a hex
         // escape would otherwise swallow the "b" as another digit.
         m.variant =
             "a\xEF\xBF\xBD"
             "b";
       })},
      {"other keys skipped",
       {{"x.u16", Value::u16(7)},
        {"x.f64", Value::f64(1.5)},
        {"x.strs", Value::strings(many(3))},
        {"x.arr", Value::array(ValueType::Int64, {Value::i64(-1), Value::i64(2)})},
        {"general.name", Value::string("Tiny")}},
       with([](GgufMetadata& m) { m.name = "Tiny"; })},
      {"version 2", {{"general.name", Value::string("v2")}}, with([](GgufMetadata& m) {
         m.name = "v2";
       })},
      {"an array of 5,000 strings kept",
       {{"general.languages", Value::strings(many(5000))}},
       none_known},
      {"an array of arrays skipped",
       {{"x", Value::array(ValueType::Array, {})}, {"general.name", Value::string("n")}},
       none_known},
      {"an array of arrays kept",
       {{"general.languages", Value::array(ValueType::Array, {})}},
       none_known},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The version hangs on the case's name, so renaming that case would silently write it as
    // version 3.
    const std::uint32_t version = std::string_view(c.name) == "version 2" ? 2 : 3;
    EXPECT_EQ(gguf_metadata_from_bytes(bytes_of(c.metadata, version)), c.want);
  }
}

TEST(GgufMetadata, StopsOnceAllSevenKeysAreRead) {
  // The pair count patched below sits at byte 16, after 4 bytes of magic, 4 of version and an
  // 8-byte count.
  std::string file = bytes_of({{"general.architecture", Value::string("parakeet")},
                               {"general.name", Value::string("P")},
                               {"stt.variant", Value::string("tdt")},
                               {"general.languages", Value::strings({"en"})},
                               {"stt.capability.streaming", Value::boolean(false)},
                               {"stt.capability.translate", Value::boolean(false)},
                               {"stt.capability.lang_detect", Value::boolean(true)}});
  // Claim one pair more, and follow the seven with a pair of an unknown type.
  file.replace(16, 8, le(8, 8));
  // A key length of 1, the key "x" and type 99. A reader that went on to this eighth pair would
  // refuse the file and lose the seven values, so finding them proves it stopped.
  const std::string tail = le(1, 8) + "x" + le(99, 4);
  GgufMetadata m = gguf_metadata_from_bytes(file + tail);
  EXPECT_EQ(m.architecture, "parakeet");
  EXPECT_EQ(m.lang_detect, true);
  EXPECT_EQ(m.unknown_architecture, false);
}

TEST(GgufMetadata, RefusesMalformedHeadsAndValues) {
  // Ends just before the pair count, so that each case can supply its own.
  const std::string header = "GGUF" + le(3, 4) + le(0, 8);
  // Declares one pair and writes it as key length, key, type and raw value; the value may be cut
  // short or claim more than it holds.
  const auto pair = [&](std::string key, std::uint32_t type, std::string value) {
    return header + le(1, 8) + le(key.size(), 8) + key + le(type, 4) + value;
  };
  // A good file to damage: the magic is its first 4 bytes and the version the next 4, hence the
  // cuts at 4 and 8.
  const std::string valid = bytes_of({{"general.name", Value::string("n")}});
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"three bytes", "GGU"},
      {"bad magic", "GGUG" + valid.substr(4)},
      {"version 1", "GGUF" + le(1, 4) + valid.substr(8)},
      {"version 4", "GGUF" + le(4, 4) + valid.substr(8)},
      {"1,000,001 pairs", header + le(1'000'001, 8)},
      {"ends inside the metadata", valid.substr(0, valid.size() - 1)},
      {"key too long", header + le(1, 8) + le(0x4000001, 8)},
      {"value type 13", pair("k", 13, "")},
      {"array too long", pair("k", 9, le(0, 4) + le(0x1000001, 8))},
      {"skipped array of type 13", pair("k", 9, le(13, 4) + le(1, 8))},
      {"kept array of type 13", pair("general.languages", 9, le(13, 4) + le(1, 8))},
      {"length overflow", pair("k", 9, le(12, 4) + le(0x1000000, 8)) + std::string(64, '\0')},
      {"string value too long", pair("general.name", 8, le(0x4000001, 8))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each refusal must give the default object, with no half-read fields and unknown_architecture
    // still false.
    EXPECT_EQ(gguf_metadata_from_bytes(c.bytes), GgufMetadata{});
  }
  // One pair fewer than the refused 1,000,001, so the count passes. The single "x" is then too
  // short for an 8-byte key length.
  EXPECT_EQ(gguf_metadata_from_bytes(header + le(1'000'000, 8) + "x"), GgufMetadata{})
      << "accepted, then truncated";
  // An empty kept array of an unknown element type has no element to refuse.
  EXPECT_EQ(gguf_metadata_from_bytes(pair("general.languages", 9, le(13, 4) + le(0, 8))).languages,
            std::vector<std::string>{});
}

TEST(GgufMetadata, ReadsFilesAgainWhenTheMetadataRunsPastTheFirstLook) {
  test_support::TempDir dir;
  // Puts a bulky pair in front, so the wanted keys lie beyond it. The lambda returns a path, which
  // rules out ASSERT_TRUE: that macro needs a function returning void.
  const auto write = [&](const char* name, Value before) {
    GgufFile f = gguf::speech_model("Big", "canary", {"en", "fr"}, true);
    f.metadata.insert(f.metadata.begin(), {"tokenizer.tokens", std::move(before)});
    const auto path = dir / name;
    EXPECT_TRUE(gguf::write_gguf(path, f).has_value());
    return path;
  };
  // Each "word" takes 12 bytes, 8 for the length and 4 for the text, so about 1.2 MB come before
  // the first wanted key.
  const GgufMetadata big = read_gguf_metadata(write("big.gguf", Value::strings(many(100'000))));
  EXPECT_EQ(big.name, "Big");
  EXPECT_EQ(big.languages, (std::vector<std::string>{"en", "fr"}));
  EXPECT_EQ(big.streaming, true);
  EXPECT_EQ(big.unknown_architecture, false);
  // 17 << 20 is 17,825,792 bytes, past the 16,777,216 of 16 MiB. The keys behind the string are
  // given up and the result is the default object.
  EXPECT_EQ(read_gguf_metadata(write("huge.gguf", Value::string(std::string(17 << 20, 'x')))),
            GgufMetadata{})
      << "metadata past 16 MiB";
  // A path that cannot be read as a file gives an empty result; the function has no separate error
  // to report.
  EXPECT_EQ(read_gguf_metadata(dir / "missing.gguf"), GgufMetadata{});
  EXPECT_EQ(read_gguf_metadata(dir.path()), GgufMetadata{}) << "a folder";
}

}  // namespace
}  // namespace noru
