// Worker replies and transcripts: the worker's JSON form, the application's reader and the
// one-line text forms.

#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "engine_protocol_cases.h"
#include "engine_supervisor/protocol/codec.h"
#include "engine_supervisor/protocol/text_forms.h"

namespace noru::engine_supervisor::protocol {
namespace {

using cases::nested_arrays;
using cases::without_position;

// Comparing with this by == is false even for another NaN, so tests that expect it use std::isnan
// or look at the written text.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The values are positional and must match kCapabilitiesJson member for member. The four flags
// alternate, so swapping two neighbours changes the output.
Capabilities sample_capabilities() {
  return {16000, {"en", "de"}, {"en"}, TimestampKind::Word, true, false, true, false, 30000};
}

LoadedInfo sample_loaded() {
  return {"whisper", "small", "CPU", "CPU", false, sample_capabilities(), true, true, false};
}

// 8ull << 30 is the 8589934592 in the expected texts. The key is itself a piece of JSON, so its
// quotes have to be escaped once more when the device is written.
DeviceInfo sample_device() {
  return {"GPU 0",   "Simulated GPU", "Vulkan", DeviceType::Gpu,
          "0000:01", 8ull << 30,      1,        R"(["Vulkan","id","0000:01"])"};
}

// Fills each list and both texts, with a negative time among the values. It holds no NaN, so a
// decoded copy can be compared by ==. The segment claims three tokens although the list has one:
// counts are carried as they are and not checked against the lists.
Transcript sample_transcript() {
  Transcript t;
  t.text = "hello world";
  t.raw_text = " hello world";
  t.language = "en";
  t.timestamp_kind = TimestampKind::Word;
  t.segments = {{0, 1200, 0, 2, 0, 3, "hello world", 1}};
  t.speaker_segments = {{0, 1200, 1, 0.75f}};
  t.words = {{0, 500, 0, 0, 1, "hello"}, {600, 1200, 0, 1, 2, "world"}};
  t.tokens = {{50257, 0.5f, -5, 500, 0, 0, "hello"}};
  t.timings = {1.5f, 0.1f, 2.0f, 12.25f};
  return t;
}

// Members stand in the order they are written, without blanks, because the tests compare whole
// strings.
constexpr std::string_view kCapabilitiesJson =
    R"({"native_sample_rate":16000,"languages":["en","de"],"translate_target_languages":["en"],)"
    R"("max_timestamp_kind":"Word","supports_language_detect":true,"supports_translate":false,)"
    R"("supports_streaming":true,"supports_spec_decode":false,"max_audio_ms":30000})";

// Builds the loaded reply, optionally without the member named by drop and with extra put in
// front. A dropped member must be present, and its value must contain no comma or closing brace,
// because the first of these after the key is taken as its end.
std::string loaded_json(std::string_view drop = {}, std::string_view extra = {}) {
  std::string json = R"({"arch":"whisper","variant":"small","backend":"CPU","device":"CPU",)"
                     R"("on_gpu":false,"capabilities":)" +
                     std::string(kCapabilitiesJson) +
                     R"(,"supports_initial_prompt":true,"supports_long_form":true,)"
                     R"("supports_vocabulary":false})";
  if (!drop.empty()) {
    // The quotes and the colon keep the search from stopping at a longer name or at a value with
    // the same text.
    const std::string key = "\"" + std::string(drop) + "\":";
    const auto at = json.find(key);
    const auto end = json.find_first_of(",}", at);
    // The comma after the member goes with it: dropping on_gpu removes "on_gpu":false and the
    // comma that follows.
    json.erase(at, end - at + (json[end] == ',' ? 1 : 0));
    // The last member has no comma after it, so its removal leaves the previous one in front of
    // the closing brace. Without this step, dropping supports_vocabulary would give invalid JSON
    // and the test would see a syntax error, not a missing field.
    if (json[json.size() - 2] == ',') json.erase(json.size() - 2, 1);
  }
  // Position 1 is just inside the opening brace. The added comma is right because other members
  // follow.
  if (!extra.empty()) json.insert(1, std::string(extra) + ",");
  return R"({"Loaded":)" + json + "}";
}

TEST(ResponseJson, WritesEveryVariant) {
  // A reply without content is a bare string; the others are an object with one member named after
  // the variant. Empty optionals are written as null and not left out, so a missing device list
  // (null) stays distinct from a list with no devices ([]).
  const struct {
    std::string_view name;
    Response response;
    std::string json;
  } cases[] = {
      {"ok", Response{Response::Ok{}}, R"("Ok")"},
      {"error", Response{Response::Error{"no active stream"}}, R"({"Error":"no active stream"})"},
      {"backend error", Response{Response::BackendError{"backend error: x"}},
       R"({"BackendError":"backend error: x"})"},
      {"hello without list", Response{Response::Hello{}}, R"({"Hello":{"devices":null}})"},
      {"hello with no devices", Response{Response::Hello{std::vector<DeviceInfo>{}}},
       R"({"Hello":{"devices":[]}})"},
      {"hello with a device", Response{Response::Hello{std::vector<DeviceInfo>{sample_device()}}},
       R"({"Hello":{"devices":[{"name":"GPU 0","description":"Simulated GPU","kind":"Vulkan",)"
       R"("device_type":"Gpu","device_id":"0000:01","memory_total":8589934592,"index":1,)"
       R"("key":"[\"Vulkan\",\"id\",\"0000:01\"]"}]}})"},
      {"loaded", Response{Response::Loaded{sample_loaded()}}, loaded_json()},
      {"fed", Response{Response::Fed{{true, false, 3, 1000, 500, 500, true, false}, std::nullopt}},
       R"({"Fed":{"update":{"result_changed":true,"is_final":false,"revision":3,)"
       R"("input_received_ms":1000,"audio_committed_ms":500,"buffered_ms":500,)"
       R"("committed_changed":true,"tentative_changed":false},"text":null}})"},
      {"finalized", Response{Response::Finalized{{}, {"a b", "a", " b"}, std::nullopt}},
       R"({"Finalized":{"update":{"result_changed":false,"is_final":false,"revision":0,)"
       R"("input_received_ms":0,"audio_committed_ms":0,"buffered_ms":0,)"
       R"("committed_changed":false,"tentative_changed":false},)"
       R"("text":{"full":"a b","committed":"a","tentative":" b"},"language":null}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(response_to_json(c.response), c.json);
  }
}

TEST(TranscriptJson, WritesTheEmptyTranscriptByteForByte) {
  Transcript t;
  t.timestamp_kind = TimestampKind::Word;
  // The leading x must still be there afterwards: the writer appends to the string and does not
  // clear it.
  std::string out = "x";
  transcript_to_json(out, t);
  EXPECT_EQ(out,
            R"(x{"text":"","raw_text":"","language":null,"timestamp_kind":"Word","segments":[],)"
            R"("speaker_segments":[],"words":[],"tokens":[],)"
            R"("timings":{"load_ms":0.0,"mel_ms":0.0,"encode_ms":0.0,"decode_ms":0.0}})");
}

TEST(TranscriptJson, WritesTextsAndFloatsExactly) {
  Transcript t;
  t.text = "a\tb \"c\" é\x1f";
  t.tokens = {{1, kNaN, 0, 0, 0, 0, ""}};
  // JSON has no infinity or NaN, so all of them are written as null. 0.1f comes out as 0.1, the
  // shortest text that gives the same float back, and not as the longer decimal expansion of its
  // stored value. A whole number keeps its .0.
  t.timings = {2.0f, 0.1f, kInf, -kInf};
  std::string out;
  transcript_to_json(out, t);
  EXPECT_NE(out.find(R"("text":"a\tb \"c\" é\u001f")"), std::string::npos);
  EXPECT_NE(out.find(R"({"id":1,"p":null,)"), std::string::npos);
  EXPECT_NE(out.find(R"("timings":{"load_ms":2.0,"mel_ms":0.1,"encode_ms":null,"decode_ms":null})"),
            std::string::npos);
}

TEST(DecodeResponse, EveryVariantSurvivesTheApplicationsReader) {
  // Kept out of the table below, where a NaN would make the == comparison fail even after a
  // perfect round trip.
  Transcript with_nan = sample_transcript();
  with_nan.tokens[0].p = kNaN;
  // Each reply is written and read back, so the writer and the reader must agree on names, escapes
  // and optionals. The rows include quotes and a line feed in a text, a negative revision, empty
  // stream texts, and a device with nothing but defaults.
  const Response replies[] = {
      {Response::Hello{}},
      {Response::Hello{std::vector<DeviceInfo>{sample_device(), DeviceInfo{}}}},
      {Response::Loaded{sample_loaded()}},
      {Response::Transcript{sample_transcript()}},
      {Response::Fed{{true, true, -1, 1, 2, 3, false, true}, StreamText{"x", "", "x"}}},
      {Response::Fed{{}, std::nullopt}},
      {Response::Finalized{{}, {"a", "b", "c"}, "de"}},
      {Response::Ok{}},
      {Response::Error{"model busy: \"x\"\n"}},
      {Response::BackendError{"backend error: y"}},
  };
  for (const Response& reply : replies) {
    const std::string json = response_to_json(reply);
    SCOPED_TRACE(json);
    auto decoded = decode_response(json);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(*decoded, reply);
  }
  // NaN never equals itself: compare the token's probability apart.
  auto decoded = decode_response(response_to_json(Response{Response::Transcript{with_nan}}));
  ASSERT_TRUE(decoded.has_value());
  // std::get throws if the reply was decoded as another variant, which would also fail the test.
  // The NaN was written as null, and the reader turns that back into NaN.
  const auto& got = std::get<Response::Transcript>(decoded->value).transcript;
  EXPECT_TRUE(std::isnan(got.tokens[0].p));
}

using DecodeCase = cases::DecodeCase<Response>;

// Runs one table row through decode_response. The third member of a row is either the expected
// Response or the expected message; the messages in the tables carry no line and column.
void check(const DecodeCase& c) {
  cases::check_decode(c, [](std::string_view json) { return decode_response(json); });
}

TEST(DecodeResponse, TakesEveryToleratedForm) {
  // The two optional members are cleared because the JSON below either leaves them out or gives
  // null, and both must read as empty.
  DeviceInfo bare = sample_device();
  bare.device_id.reset();
  bare.index.reset();
  // Holds the required members only, so the table can put the optional ones in front or omit them.
  const std::string device_fields =
      R"("name":"GPU 0","description":"Simulated GPU","kind":"Vulkan","device_type":"Gpu",)"
      R"("memory_total":8589934592,"key":"[\"Vulkan\",\"id\",\"0000:01\"]")";
  // Structs may come as objects or as arrays in member order. In [[true]] the outer array is the
  // Fed reply and the inner one its update; the rest of the update takes its defaults and the text
  // is empty. Unknown members are skipped with whatever they contain, but still count towards the
  // nesting depth: the outer object, the Hello object and 125 arrays make 127, which is the
  // deepest accepted.
  const DecodeCase cases[] = {
      {"bare ok", R"("Ok")", Response{Response::Ok{}}},
      {"ok object", R"({"Ok":null})", Response{Response::Ok{}}},
      {"blanks and a line feed after", "\"Ok\" \n", Response{Response::Ok{}}},
      {"devices absent", R"({"Hello":{}})", Response{Response::Hello{}}},
      {"devices null", R"({"Hello":{"devices":null}})", Response{Response::Hello{}}},
      {"devices empty", R"({"Hello":{"devices":[]}})",
       Response{Response::Hello{std::vector<DeviceInfo>{}}}},
      {"optional device members absent and null",
       R"({"Hello":{"devices":[{)" + device_fields + R"(},{"index":null,"device_id":null,)" +
           device_fields + "}]}}",
       Response{Response::Hello{std::vector<DeviceInfo>{bare, bare}}}},
      {"device as array", R"({"Hello":{"devices":[["n","d","k","Cpu",null,0,null,"key"]]}})",
       Response{Response::Hello{std::vector<DeviceInfo>{
           {"n", "d", "k", DeviceType::Cpu, std::nullopt, 0, std::nullopt, "key"}}}}},
      {"extra member in loaded", loaded_json({}, R"("version":[1,{"a":2}])"),
       Response{Response::Loaded{sample_loaded()}}},
      {"fed without text", R"({"Fed":{"update":{}}})", Response{Response::Fed{}}},
      {"fed as array", R"({"Fed":[[true]]})",
       Response{Response::Fed{{.result_changed = true}, std::nullopt}}},
      {"finalized without language", R"({"Finalized":{"text":{},"update":{}}})",
       Response{Response::Finalized{}}},
      {"empty transcript", R"({"Transcript":{}})", Response{Response::Transcript{}}},
      {"depth 127", R"({"Hello":{"x":)" + nested_arrays(125) + "}}", Response{Response::Hello{}}},
  };
  for (const auto& c : cases) check(c);
}

// Pins the exact wording for input that is valid JSON of the wrong shape as well as for input that
// breaks the syntax. Names are matched with their case, so ok is refused where Ok is accepted.
TEST(DecodeResponse, RefusesWithTheReadersMessages) {
  // Errors surface in reading order. The short Loaded array fails inside its sixth element, an
  // empty capabilities object, before its length matters; with full capabilities the same eight
  // elements are refused for their count. The device type GPU is refused although other members
  // are missing too. In the null list row, 11 is the length of ["en","de"]. One array more than in
  // the accepted table gives depth 128, which is over the limit.
  const DecodeCase cases[] = {
      {"bare hello", R"("Hello")", "invalid type: unit variant, expected struct variant"},
      {"bare error", R"("Error")", "invalid type: unit variant, expected newtype variant"},
      {"unknown name", R"("Done")",
       "unknown variant `Done`, expected one of `Hello`, `Loaded`, `Transcript`, `Fed`, "
       "`Finalized`, `Ok`, `Error`, `BackendError`"},
      {"case matters", R"({"ok":null})",
       "unknown variant `ok`, expected one of `Hello`, `Loaded`, `Transcript`, `Fed`, "
       "`Finalized`, `Ok`, `Error`, `BackendError`"},
      {"two members", R"({"Ok":null,"Error":"x"})", "expected value"},
      {"second value", R"("Ok" {"Ok":null})", "trailing characters"},
      {"ok with content", R"({"Ok":{}})", "invalid type: map, expected unit"},
      {"error as number", R"({"Error":5})", "invalid type: integer `5`, expected a string"},
      {"array at the top", R"(["Ok"])", "expected value"},
      {"loaded without on_gpu", loaded_json("on_gpu"), "missing field `on_gpu`"},
      {"loaded without supports_vocabulary", loaded_json("supports_vocabulary"),
       "missing field `supports_vocabulary`"},
      {"loaded as short array", R"({"Loaded":["a","b","c","d",true,{},true,true]})",
       "missing field `native_sample_rate`"},
      {"loaded array, eight members",
       R"({"Loaded":["a","b","c","d",true,)" + std::string(kCapabilitiesJson) + ",true,true]}",
       "invalid length 8, expected struct LoadedInfo with 9 elements"},
      {"null language list",
       loaded_json().replace(loaded_json().find(R"(["en","de"])"), 11, "null"),
       "invalid type: null, expected a sequence"},
      {"fed without update", R"({"Fed":{"text":null}})", "missing field `update`"},
      {"finalized without text", R"({"Finalized":{"update":{}}})", "missing field `text`"},
      {"finalized text null", R"({"Finalized":{"update":{},"text":null}})",
       "invalid type: null, expected struct StreamText"},
      {"finalized short array", R"({"Finalized":[{}]})",
       "invalid length 1, expected struct variant Response::Finalized with 3 elements"},
      {"fed empty array", R"({"Fed":[]})",
       "invalid length 0, expected struct variant Response::Fed with 2 elements"},
      {"hello as string", R"({"Hello":"x"})",
       "invalid type: string \"x\", expected struct variant Response::Hello"},
      {"duplicate device name", R"({"Hello":{"devices":[{"name":"a","name":"b"}]}})",
       "duplicate field `name`"},
      {"device missing key", R"({"Hello":{"devices":[["n","d","k","Cpu",null,0,null]]}})",
       "invalid length 7, expected struct DeviceInfo with 8 elements"},
      {"negative index",
       R"({"Hello":{"devices":[{"name":"n","description":"d","kind":"k","device_type":"Cpu","memory_total":0,"key":"k","index":-1}]}})",
       "invalid value: integer `-1`, expected u64"},
      {"upper-case device type", R"({"Hello":{"devices":[{"device_type":"GPU"}]}})",
       "unknown variant `GPU`, expected one of `Cpu`, `Gpu`, `Igpu`, `Accel`, `Unknown`"},
      {"update flag as number", R"({"Fed":{"update":{"is_final":1}}})",
       "invalid type: integer `1`, expected a boolean"},
      {"stream text as array", R"({"Fed":{"update":{},"text":[1]}})",
       "invalid type: integer `1`, expected a string"},
      {"depth 128", R"({"Hello":{"x":)" + nested_arrays(126) + "}}", "recursion limit exceeded"},
  };
  for (const auto& c : cases) check(c);
}

// ---- Transcripts ----

Result<Transcript> read_transcript(std::string_view json) {
  // Goes through the reply decoder, so transcripts are tested on the path a reply takes. The
  // wrapper puts 14 characters in front of the given text, which shifts the columns in error
  // messages.
  auto reply = decode_response(R"({"Transcript":)" + std::string(json) + "}");
  if (!reply) return tl::unexpected(reply.error());
  // The wrapper names the Transcript variant, so a successful decode holds that one and the get
  // does not throw.
  return std::get<Response::Transcript>(reply->value).transcript;
}

// Absent texts, numbers and lists become empty or zero, but an absent or null probability becomes
// NaN, so that unknown stays distinct from a probability of 0. The input also mixes forms: a
// speaker segment as a two-element array, the kind as an object with a null value, and an integer
// where a float is expected.
TEST(DecodeTranscript, FillsAbsentMembersWithTheirDefaults) {
  auto t =
      read_transcript(R"({"segments":[{"text":"x","speaker_id":2,"more":[{"a":[1,{}]}]}],)"
                      R"("tokens":[{"id":3},{"p":null},{"p":1}],"speaker_segments":[[1,2]],)"
                      R"("words":[{"t0_ms":-5}],"timestamp_kind":{"Word":null},"language":null})");
  ASSERT_TRUE(t.has_value()) << t.error().message;
  EXPECT_EQ(t->text, "");
  EXPECT_FALSE(t->language.has_value());
  EXPECT_EQ(t->timestamp_kind, TimestampKind::Word);
  // Only the text and the speaker are given; the unknown member with its nested content is
  // skipped.
  EXPECT_EQ(t->segments, (std::vector<Segment>{{0, 0, 0, 0, 0, 0, "x", 2}}));
  ASSERT_EQ(t->tokens.size(), 3u);
  EXPECT_TRUE(std::isnan(t->tokens[0].p));
  EXPECT_TRUE(std::isnan(t->tokens[1].p));
  EXPECT_EQ(t->tokens[2].p, 1.0f);
  // [1,2] fills t0_ms and t1_ms in member order, and the missing probability is NaN as in the
  // object form.
  ASSERT_EQ(t->speaker_segments.size(), 1u);
  EXPECT_EQ(t->speaker_segments[0].t1_ms, 2);
  EXPECT_TRUE(std::isnan(t->speaker_segments[0].p));
  EXPECT_EQ(t->words[0].t0_ms, -5);
  EXPECT_EQ(t->timings, Timings{});

  auto empty = read_transcript("{}");
  ASSERT_TRUE(empty.has_value());
  // An absent kind reads as Auto, not as None.
  EXPECT_EQ(empty->timestamp_kind, TimestampKind::Auto);
}

TEST(DecodeTranscript, ReadsANullTimingAsNaN) {
  // The same four values as an object and as an array, which must give the same result. The
  // integer 1 is accepted for a float.
  for (std::string_view timings :
       {R"({"load_ms":null,"mel_ms":1,"encode_ms":2.5,"decode_ms":null})",
        R"([null,1,2.5,null])"}) {
    SCOPED_TRACE(timings);
    auto t = read_transcript(R"({"timings":)" + std::string(timings) + "}");
    ASSERT_TRUE(t.has_value()) << t.error().message;
    EXPECT_TRUE(std::isnan(t->timings.load_ms));
    EXPECT_EQ(t->timings.mel_ms, 1.0f);
    EXPECT_EQ(t->timings.encode_ms, 2.5f);
    EXPECT_TRUE(std::isnan(t->timings.decode_ms));
  }
  // What the worker writes for an infinite timing comes back.
  Transcript infinite;
  infinite.timings.encode_ms = kInf;
  std::string json;
  transcript_to_json(json, infinite);
  auto t = read_transcript(json);
  ASSERT_TRUE(t.has_value());
  // The infinity itself is lost: it is written as null, and null reads as NaN.
  EXPECT_TRUE(std::isnan(t->timings.encode_ms));
}

TEST(DecodeTranscript, RefusesWithTheReadersMessages) {
  // Integer members take no floating point text, not even 1.0. 2147483648 is one more than an i32
  // holds. 18446744073709551616 is 2^64, too large for any 64-bit integer, so it is read as a
  // float and shown rounded. Null is fine for a single timing but not for the whole timings
  // member. The long array has ten elements for nine members, so the tenth counts as trailing
  // characters.
  const struct {
    std::string_view json;
    std::string message;
  } cases[] = {
      {R"({"segments":[{"t0_ms":1.0}]})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"segments":[{"n_words":2147483648}]})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"segments":[{"t0_ms":18446744073709551616}]})",
       "invalid type: floating point `18446744073709552000.0`, expected i64"},
      {R"({"timestamp_kind":"word"})",
       "unknown variant `word`, expected one of `None`, `Auto`, `Segment`, `Word`, `Token`"},
      {R"({"text":null})", "invalid type: null, expected a string"},
      {R"({"segments":null})", "invalid type: null, expected a sequence"},
      {R"({"timings":null})", "invalid type: null, expected struct Timings"},
      {R"({"words":[5]})", "invalid type: integer `5`, expected struct Word"},
      {R"({"text":"a","text":"a"})", "duplicate field `text`"},
      {R"(["", "", null, "Auto", [], [], [], [], {}, 1])", "trailing characters"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"(true)", "invalid type: boolean `true`, expected struct Transcript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto t = read_transcript(c.json);
    ASSERT_FALSE(t.has_value());
    // The position is cut off because it counts the wrapper that read_transcript adds.
    EXPECT_EQ(without_position(t.error().message), c.message);
  }
}

// Names are matched exactly, and an unknown one gives no value rather than a default kind.
TEST(TimestampKindText, MapsNamesBothWays) {
  EXPECT_EQ(timestamp_kind_to_text(TimestampKind::Segment), "Segment");
  EXPECT_EQ(timestamp_kind_from_text("Token"), TimestampKind::Token);
  EXPECT_EQ(timestamp_kind_from_text("token"), std::nullopt);
}

// ---- Text forms ----

TEST(TextForm, ShowsRepliesOnOneLine) {
  const struct {
    std::string_view name;
    Response response;
    std::string text;
  } cases[] = {
      {"ok", Response{Response::Ok{}}, "Ok"},
      {"error", Response{Response::Error{"no\tactive \"stream\"\n"}},
       R"(Error("no\tactive \"stream\"\n"))"},
      {"backend error", Response{Response::BackendError{"x\x01"}}, R"(BackendError("x\u{1}"))"},
      {"hello", Response{Response::Hello{}}, "Hello { devices: None }"},
      {"hello with devices", Response{Response::Hello{std::vector<DeviceInfo>{sample_device()}}},
       R"(Hello { devices: Some([DeviceInfo { name: "GPU 0", description: "Simulated GPU", )"
       R"(kind: "Vulkan", device_type: Gpu, device_id: Some("0000:01"), memory_total: 8589934592, )"
       R"(index: Some(1), key: "[\"Vulkan\",\"id\",\"0000:01\"]" }]) })"},
      {"fed", Response{Response::Fed{{true, false, 3, 1000, 500, -1, true, false}, std::nullopt}},
       "Fed { update: StreamUpdate { result_changed: true, is_final: false, revision: 3, "
       "input_received_ms: 1000, audio_committed_ms: 500, buffered_ms: -1, "
       "committed_changed: true, tentative_changed: false }, text: None }"},
      {"finalized", Response{Response::Finalized{{}, {"secret words", "", "words"}, "en"}},
       "Finalized { update: StreamUpdate { result_changed: false, is_final: false, revision: 0, "
       "input_received_ms: 0, audio_committed_ms: 0, buffered_ms: 0, committed_changed: false, "
       "tentative_changed: false }, text: StreamText { full: \"[REDACTED]\", committed: \"\", "
       "tentative: \"[REDACTED]\" }, language: Some(\"en\") }"},
      {"loaded", Response{Response::Loaded{sample_loaded()}},
       R"(Loaded(LoadedInfo { arch: "whisper", variant: "small", backend: "CPU", device: "CPU", )"
       R"(on_gpu: false, capabilities: Capabilities { native_sample_rate: 16000, )"
       R"(languages: ["en", "de"], translate_target_languages: ["en"], )"
       R"(max_timestamp_kind: Word, supports_language_detect: true, supports_translate: false, )"
       R"(supports_streaming: true, supports_spec_decode: false, max_audio_ms: 30000 }, )"
       R"(supports_initial_prompt: true, supports_long_form: true, supports_vocabulary: false }))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_form(c.response), c.text);
  }
}

TEST(TextForm, NeverShowsRecognisedText) {
  Transcript t = sample_transcript();
  // The text form shows NaN by name, where the JSON form writes null.
  t.tokens[0].p = kNaN;
  // One value for each float style: a small one with an exponent, a plain one, NaN, and a large
  // one with an exponent.
  t.timings = {0.00005f, 2.0f, kNaN, 1e16f};
  // The transcript's texts are hidden at each level, from the whole down to words and tokens.
  // Times, counts, speaker numbers, probabilities and the language remain visible.
  EXPECT_EQ(text_form(Response{Response::Transcript{t}}),
            "Transcript(Transcript { text: \"[REDACTED]\", raw_text: \"[REDACTED]\", "
            "language: Some(\"en\"), timestamp_kind: Word, "
            "segments: [Segment { t0_ms: 0, t1_ms: 1200, first_word: 0, n_words: 2, "
            "first_token: 0, n_tokens: 3, text: \"[REDACTED]\", speaker_id: 1 }], "
            "speaker_segments: [SpeakerSegment { t0_ms: 0, t1_ms: 1200, speaker_id: 1, p: 0.75 }], "
            "words: [Word { t0_ms: 0, t1_ms: 500, seg_index: 0, first_token: 0, n_tokens: 1, "
            "text: \"[REDACTED]\" }, Word { t0_ms: 600, t1_ms: 1200, seg_index: 0, "
            "first_token: 1, n_tokens: 2, text: \"[REDACTED]\" }], "
            "tokens: [Token { id: 50257, p: NaN, t0_ms: -5, t1_ms: 500, seg_index: 0, "
            "word_index: 0, text: \"[REDACTED]\" }], "
            "timings: Timings { load_ms: 5e-5, mel_ms: 2.0, encode_ms: NaN, decode_ms: 1e16 } })");
  // Empty texts are not replaced by the marker, and an empty list prints as [].
  EXPECT_EQ(text_form(Transcript{}),
            "Transcript { text: \"\", raw_text: \"\", language: None, timestamp_kind: Auto, "
            "segments: [], speaker_segments: [], words: [], tokens: [], "
            "timings: Timings { load_ms: 0.0, mel_ms: 0.0, encode_ms: 0.0, decode_ms: 0.0 } }");
}

TEST(TextForm, ShowsEngineErrorsInDetail) {
  using kelvano_binding::EngineError;
  using kelvano_binding::EngineErrorKind;
  // The partial transcript is attached after construction, so this error is prepared here and
  // copied into the table.
  EngineError truncated(EngineErrorKind::OutputTruncated, "run: cut");
  truncated.set_partial(Transcript{});
  // An aborted or truncated run is shown with its partial transcript, or None if there is none; a
  // backend error shows just its message. The first expected text needs the x delimiter because
  // its content contains a closing parenthesis followed by a quote. In the last row the byte count
  // 4 keeps the text after the zero byte: h, i, 0 and ! are 104, 105, 0 and 33, and the zero is at
  // index 2.
  const struct {
    std::string_view name;
    EngineError error;
    std::string_view text;
  } cases[] = {
      // The message alone: the display prefix is no part of it.
      {"message", EngineError(EngineErrorKind::Backend, "run: device lost (status 8)"),
       R"x(Backend("run: device lost (status 8)"))x"},
      {"no partial", EngineError(EngineErrorKind::Aborted, "run: \"stop\"\n"),
       R"(Aborted { message: "run: \"stop\"\n", partial: None })"},
      {"partial", truncated,
       R"(OutputTruncated { message: "run: cut", partial: Some(Transcript { text: "", raw_text: "", )"
       R"(language: None, timestamp_kind: Auto, segments: [], speaker_segments: [], words: [], )"
       R"(tokens: [], timings: Timings { load_ms: 0.0, mel_ms: 0.0, encode_ms: 0.0, decode_ms: 0.0 } }) })"},
      {"nul", EngineError::nul(2, std::string("hi\0!", 4)), "Nul(NulError(2, [104, 105, 0, 33]))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_form(c.error), c.text);
  }
}

// Digits are the fewest that give the same float back. The pairs around the switch to an exponent
// fix where it lies: 0.0001 is still plain and 0.00005 is not, 1e15 is written out and 1e16 is
// not. Plain whole numbers keep a .0, negative zero keeps its sign, and the last value is the
// largest finite float.
TEST(TextForm, WritesFloatsInTheirShortestForm) {
  const struct {
    float value;
    std::string_view text;
  } cases[] = {
      {2.0f, "2.0"},           {0.1f, "0.1"},
      {0.00005f, "5e-5"},      {0.00001f, "1e-5"},
      {0.0001f, "0.0001"},     {1.5e-7f, "1.5e-7"},
      {1e16f, "1e16"},         {1e15f, "1000000000000000.0"},
      {123456.5f, "123456.5"}, {-3.25f, "-3.25"},
      {0.0f, "0.0"},           {-0.0f, "-0.0"},
      {kNaN, "NaN"},           {kInf, "inf"},
      {-kInf, "-inf"},         {3.4028235e38f, "3.4028235e38"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(float_text(c.value), c.text);
  }
}

}  // namespace
}  // namespace noru::engine_supervisor::protocol
