// Worker requests: the application's JSON form and the worker's reader, with the option
// records' defaults and refusals.

#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "engine_protocol_cases.h"
#include "engine_supervisor/protocol/codec.h"

namespace noru::engine_supervisor::protocol {
namespace {

using cases::nested_arrays;
using cases::without_position;

// Checks both directions of the worker request protocol: request_to_json turns a Request into JSON
// text, and decode_request turns such text back into a Request or an error message. The writing
// tests go through json_of and compare exact bytes, then a round trip feeds that output to the
// reader. The reading tests are tables of DecodeCase entries run through check, where the expected
// outcome is either a Request or the refusal text. run_case and stream_case wrap an options
// fragment in a complete request, so the option records are tested through the same entry point as
// whole requests.
std::string json_of(const Request& request) {
  auto json = request_to_json(request);
  // Non-fatal on purpose: googletest's ASSERT macros need a function returning void. After a
  // failure the empty string goes back to the caller, whose own comparison then fails too.
  EXPECT_TRUE(json.has_value());
  return json.value_or("");
}

// The text of a default RunOptions, with the fields in the order the writer must emit them. Absent
// optionals appear as null instead of being left out, and an empty vocabulary is [] rather than
// null. Both the Run and the StreamBegin cases build on it, so a changed default or a new field
// has to be entered here.
constexpr std::string_view kDefaultRunOptions =
    R"({"task":"Transcribe","timestamps":"Auto","pnc":"Default","itn":"Default",)"
    R"("diarize":"Default","language":null,"target_language":null,"keep_special_tags":false,)"
    R"("spec_k_drafts":-1,"family":null,"vocabulary":[],"prompt":null,"prefix":null})";

// A Whisper family that is present with nothing set still writes each of its fields as null. That
// keeps it distinct from "family":null, which means no family was chosen.
constexpr std::string_view kEmptyWhisper =
    R"({"Whisper":{"initial_prompt":null,"condition_on_prev_tokens":null,"temperature":null,)"
    R"("temperature_inc":null,"compression_ratio_thold":null,"logprob_thold":null,)"
    R"("no_speech_thold":null,"max_prev_context_tokens":null,"seed":null,)"
    R"("max_initial_timestamp":null}})";

// Compares whole strings, so key order, spacing and the null for absent values are all pinned.
// Variants without content (Feed, StreamReset) are written as a bare string, while the others
// become an object whose single key is the variant name.
TEST(RequestJson, WritesEveryVariantInItsCanonicalForm) {
  RunOptions whisper;
  whisper.family = RunFamilyOptions{WhisperRunOptions{}};
  // Filled by position: commit policy, agreement count, family. The buffered record has no values
  // set, so its left_ms, chunk_ms and right_ms come out as null.
  StreamOptions stable{CommitPolicy::StablePrefix, 2,
                       StreamFamilyOptions{ParakeetBufferedStreamOptions{}}};
  // The stream begin case splices the Whisper record into the default text: "family": is 9
  // characters long, so adding 9 to the position found lands on null, and its 4 characters are
  // replaced by kEmptyWhisper. Renaming that field means changing the 9 as well.
  const struct {
    std::string_view name;
    Request request;
    // An owning string, because two cases assemble their text by concatenation and a view would
    // dangle once the temporary is gone.
    std::string json;
  } cases[] = {
      {"hello", Request{Request::Hello{true}}, R"({"Hello":{"list_devices":true}})"},
      {"load by index",
       Request{Request::Load{"/m/a.gguf", Backend::Vulkan, {DeviceSelector::Index{1}}}},
       R"({"Load":{"path":"/m/a.gguf","backend":"Vulkan","device":{"Index":1}}})"},
      {"load by key",
       Request{Request::Load{"/m", Backend::CpuAccel, {DeviceSelector::Key{"[\"gpu\"]"}}}},
       R"({"Load":{"path":"/m","backend":"CpuAccel","device":{"Key":"[\"gpu\"]"}}})"},
      {"load auto", Request{Request::Load{"", Backend::Auto, {DeviceSelector::Auto{}}}},
       R"({"Load":{"path":"","backend":"Auto","device":"Auto"}})"},
      {"index 0", Request{Request::Load{"p", Backend::Cpu, {DeviceSelector::Index{0}}}},
       R"({"Load":{"path":"p","backend":"Cpu","device":{"Index":0}}})"},
      {"run, all absent", Request{Request::Run{}},
       R"({"Run":{"options":)" + std::string(kDefaultRunOptions) + "}}"},
      {"stream begin", Request{Request::StreamBegin{whisper, stable}},
       R"({"StreamBegin":{"run":)" +
           std::string(kDefaultRunOptions)
               .replace(kDefaultRunOptions.find(R"("family":null)") + 9, 4, kEmptyWhisper) +
           R"(,"stream":{"commit_policy":"StablePrefix","stable_prefix_agreement_n":2,)"
           R"("family":{"ParakeetBuffered":{"left_ms":null,"chunk_ms":null,"right_ms":null}}}}})"},
      {"feed", Request{Request::Feed{}}, R"("Feed")"},
      {"finalize", Request{Request::Finalize{false}}, R"({"Finalize":{"want_language":false}})"},
      {"stream reset", Request{Request::StreamReset{}}, R"("StreamReset")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_of(c.request), c.json);
  }
}

// Searches for fragments instead of comparing the whole text, so a failure points at a single
// value's formatting. Several fragments include the comma or the neighbouring key, which rules out
// a match on a longer number.
TEST(RequestJson, WritesOptionValuesExactly) {
  WhisperRunOptions whisper;
  // JSON has no NaN, so it is written as null, the same text as an unset temperature. It can't
  // survive a round trip, which is why the round-trip test uses finite values.
  whisper.temperature = std::numeric_limits<float>::quiet_NaN();
  // Must be printed as the shortest text for a float, 0.2. Widening it to double first would give
  // 0.200000003 and more digits.
  whisper.temperature_inc = 0.2f;
  whisper.logprob_thold = -1.0f;
  // The largest unsigned 32-bit value, 2^32 - 1. Passing through a signed 32-bit type would turn
  // it into -1.
  whisper.seed = 4294967295u;
  whisper.max_prev_context_tokens = -7;
  whisper.initial_prompt = "tab\there \"q\" \x01 é/";
  RunOptions options;
  options.task = Task::Translate;
  options.spec_k_drafts = -1;
  options.vocabulary = {"Noru", "zürich"};
  options.family = RunFamilyOptions{whisper};
  const std::string json = json_of(Request{Request::Run{options}});
  EXPECT_NE(json.find(R"("initial_prompt":"tab\there \"q\" \u0001 é/")"), std::string::npos);
  EXPECT_NE(json.find(R"("temperature":null,"temperature_inc":0.2,)"), std::string::npos);
  // A whole-number float keeps its fraction, -1.0 and not -1, so it stays recognisable as floating
  // point.
  EXPECT_NE(json.find(R"("logprob_thold":-1.0,)"), std::string::npos);
  EXPECT_NE(json.find(R"("max_prev_context_tokens":-7,"seed":4294967295,)"), std::string::npos);
  EXPECT_NE(json.find(R"("vocabulary":["Noru","zürich"])"), std::string::npos);
  EXPECT_NE(json.find(R"("task":"Translate")"), std::string::npos);
}

// The run options must be written identically in both requests. The values differ from the
// defaults so that the comparison also covers filled-in fields.
TEST(RequestJson, RunOptionsAreTheSameBytesInRunAndStreamBegin) {
  RunOptions options;
  options.language = "de";
  options.vocabulary = {"a"};
  options.family = RunFamilyOptions{WhisperRunOptions{.temperature = 0.5f}};
  const std::string run = json_of(Request{Request::Run{options}});
  const std::string begin = json_of(Request{Request::StreamBegin{options, {}}});
  const std::string prefix_run = R"({"Run":{"options":)";
  const std::string prefix_begin = R"({"StreamBegin":{"run":)";
  // Cuts the options record out of the Run text by dropping the known prefix and the last two
  // characters, the braces closing the Run content and the outer object.
  const std::string embedded_run =
      run.substr(prefix_run.size(), run.size() - prefix_run.size() - 2);
  // In StreamBegin the record is followed by the stream member, so only as many bytes as the Run
  // record has are compared.
  EXPECT_EQ(begin.substr(prefix_begin.size(), embedded_run.size()), embedded_run);
}

// The byte 0xFF can't occur in UTF-8, and JSON text has to be valid Unicode. The writer must
// return an InvalidInput error instead of replacing the byte, which would silently name a
// different file.
TEST(RequestJson, RefusesAPathThatIsNotUtf8) {
  auto json = request_to_json(Request{Request::Load{"/m/\xff.bin", Backend::Cpu, {}}});
  ASSERT_FALSE(json.has_value());
  EXPECT_EQ(json.error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(json.error().message, "path contains invalid UTF-8 characters");
}

// Writes each request, reads it back and compares the two for equality. Nearly all run options are
// moved off their defaults, so a field dropped by either side shows up as a difference.
TEST(RequestJson, EveryVariantSurvivesTheWorkersReader) {
  RunOptions rich;
  rich.task = Task::Instruct;
  rich.timestamps = TimestampKind::Token;
  rich.pnc = Tristate::On;
  rich.itn = Tristate::Off;
  rich.diarize = Tristate::On;
  rich.language = "en";
  rich.target_language = "fr";
  rich.keep_special_tags = true;
  rich.spec_k_drafts = 4;
  // Filled by position in the order shown in kEmptyWhisper, so reordering the record's fields
  // changes what these values mean. 0.1f and 0.6f have no exact binary form; equality holds only
  // if the printed digits read back to the same float.
  rich.family = RunFamilyOptions{
      WhisperRunOptions{"prompt", false, 0.1f, 0.2f, 2.4f, -1.0f, 0.6f, 224, 7u, 1.0f}};
  // The quotes and the newline must be escaped when written and restored when read.
  rich.vocabulary = {"Noru", "\"quoted\"\n"};
  rich.prompt = "p";
  // Present but empty, which must not come back as absent: the writer gives "" here and null for
  // an unset prefix.
  rich.prefix = "";
  // One entry for each stream family, mixing set, absent and negative values. Absent members sit
  // beside set ones, so a value that slips into its neighbour's place is noticed.
  const StreamFamilyOptions families[] = {
      {ParakeetStreamOptions{3}},
      {ParakeetBufferedStreamOptions{1000, std::nullopt, -1}},
      {MoonshineStreamingOptions{250}},
      {VoxtralRealtimeStreamOptions{std::nullopt, 80}},
  };
  std::vector<Request> requests = {
      {Request::Hello{false}},
      {Request::Load{"/models/ä b.gguf", Backend::Rocm, {DeviceSelector::Key{"k"}}}},
      {Request::Load{"m", Backend::Metal, {DeviceSelector::Index{UINT64_MAX}}}},
      {Request::Run{rich}},
      {Request::Feed{}},
      {Request::Finalize{true}},
      {Request::StreamReset{}},
  };
  // Each family gets its own StreamBegin, since a request can hold only one at a time.
  for (const auto& family : families) {
    requests.push_back({Request::StreamBegin{rich, {CommitPolicy::OnFinalize, 9, family}}});
  }
  for (const Request& request : requests) {
    const std::string json = json_of(request);
    SCOPED_TRACE(json);
    auto decoded = decode_request(json);
    // Fatal, because the next line dereferences the result, which is undefined when it holds an
    // error.
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(*decoded, request);
  }
}

// ---- The worker's reader ----

using DecodeCase = cases::DecodeCase<Request>;

void check(const DecodeCase& c) {
  cases::check_decode(c, [](std::string_view json) { return decode_request(json); });
}

// The reader takes more than the writer produces: records as arrays in field order, members in any
// order, unknown members, blanks around tokens, and content-free variants as {"Name":null}.
TEST(DecodeRequest, TakesTheCanonicalFormAndItsToleratedVariations) {
  const Request hello{Request::Hello{true}};
  const Request load{Request::Load{"/m.bin", Backend::Vulkan, {DeviceSelector::Index{2}}}};
  // An empty key stays a Key selector and doesn't turn into Auto, while {"Auto":null} equals the
  // default selector. The nesting limit is approached from below: the two enclosing objects plus
  // 125 arrays make depth 127, still accepted even though the value is only skipped.
  const DecodeCase cases[] = {
      {"bare feed", R"("Feed")", Request{Request::Feed{}}},
      {"feed object", R"({"Feed":null})", Request{Request::Feed{}}},
      {"reset object", R"( { "StreamReset" : null } )", Request{Request::StreamReset{}}},
      {"blanks after", "\"Feed\" \r\n\t", Request{Request::Feed{}}},
      {"unknown member skipped", R"({"Hello":{"x":[[1],{"a":[]}],"list_devices":true,"y":null}})",
       hello},
      {"array form", R"({"Load":["/m.bin","Vulkan",{"Index":2}]})", load},
      {"backend object form",
       R"({"Load":{"device":{"Index":2},"backend":{"Vulkan":null},"path":"/m.bin"}})", load},
      {"empty key", R"({"Load":{"path":"p","backend":"Cpu","device":{"Key":""}}})",
       Request{Request::Load{"p", Backend::Cpu, {DeviceSelector::Key{""}}}}},
      {"auto object form", R"({"Load":{"path":"p","backend":"Cpu","device":{"Auto":null}}})",
       Request{Request::Load{"p", Backend::Cpu, {}}}},
      {"empty stream options", R"({"StreamBegin":{"run":{},"stream":{}}})",
       Request{Request::StreamBegin{}}},
      {"depth 127", R"({"Hello":{"list_devices":true,"x":)" + nested_arrays(125) + "}}", hello},
  };
  for (const auto& c : cases) check(c);
}

// Pins the wording of each refusal, so a change in the reader's messages or in which check comes
// first shows up here.
TEST(DecodeRequest, RefusesWithTheReadersMessages) {
  // Unknown variants are answered with the full list of names in a fixed order, so adding a
  // request variant changes this text.
  const std::string request_names =
      "one of `Hello`, `Load`, `Run`, `StreamBegin`, `Feed`, `Finalize`, `StreamReset`";
  // The reader separates a wrong type from a wrong value: as an index, 1.0 is an invalid type
  // although it is whole, and -1 is an invalid value. Too few array elements report the length
  // found, as in "invalid length 2", but too many report trailing characters. Two objects plus 126
  // arrays reach depth 128, one more than the accepted case above, and hit the recursion limit.
  const DecodeCase cases[] = {
      {"empty section", "", "EOF while parsing a value"},
      {"blanks only", "  ", "EOF while parsing a value"},
      {"number", "5", "expected value"},
      {"empty object", "{}", "expected value"},
      {"key not a string", "{1:null}", "invalid type: integer `1`, expected variant identifier"},
      {"no colon", R"({"Feed" null})", "expected `:`"},
      {"open object", R"({"Feed":null)", "EOF while parsing an object"},
      {"open after key", R"({"Feed")", "EOF while parsing an object"},
      {"second key", R"({"Feed":null,"Hello":{}})", "expected value"},
      {"feed with content", R"({"Feed":{}})", "invalid type: map, expected unit"},
      {"bare record variant", R"("Hello")", "invalid type: unit variant, expected struct variant"},
      {"unknown variant", R"("Stop")", "unknown variant `Stop`, expected " + request_names},
      {"case matters", R"({"hello":{"list_devices":true}})",
       "unknown variant `hello`, expected " + request_names},
      {"trailing value", R"("Feed" "Feed")", "trailing characters"},
      {"trailing byte", R"({"Finalize":{"want_language":true}}x)", "trailing characters"},
      {"missing field", R"({"Hello":{}})", "missing field `list_devices`"},
      {"duplicate field", R"({"Hello":{"list_devices":true,"list_devices":true}})",
       "duplicate field `list_devices`"},
      {"null boolean", R"({"Hello":{"list_devices":null}})",
       "invalid type: null, expected a boolean"},
      {"record as number", R"({"Hello":5})",
       "invalid type: integer `5`, expected struct variant Request::Hello"},
      {"short array", R"({"Load":["/m.bin","Vulkan"]})",
       "invalid length 2, expected struct variant Request::Load with 3 elements"},
      {"short array of one", R"({"Finalize":[]})",
       "invalid length 0, expected struct variant Request::Finalize with 1 element"},
      {"long array", R"({"Finalize":[true,false]})", "trailing characters"},
      {"path not a string", R"({"Load":{"path":5,"backend":"Cpu","device":"Auto"}})",
       "invalid type: integer `5`, expected path string"},
      {"lower-case backend", R"({"Load":{"path":"p","backend":"cpu","device":"Auto"}})",
       "unknown variant `cpu`, expected one of `Auto`, `Cpu`, `CpuAccel`, `Metal`, `Vulkan`, "
       "`Cuda`, `Rocm`"},
      {"backend with content", R"({"Load":{"path":"p","backend":{"Cpu":1},"device":"Auto"}})",
       "invalid type: integer `1`, expected unit"},
      {"backend as number", R"({"Load":{"path":"p","backend":3,"device":"Auto"}})",
       "expected value"},
      {"backend key not a string", R"({"Load":{"path":"p","backend":{[]:null},"device":"Auto"}})",
       "invalid type: sequence, expected variant identifier"},
      {"bare key selector", R"({"Load":{"path":"p","backend":"Cpu","device":"Key"}})",
       "invalid type: unit variant, expected newtype variant"},
      {"unknown selector", R"({"Load":{"path":"p","backend":"Cpu","device":"First"}})",
       "unknown variant `First`, expected one of `Auto`, `Key`, `Index`"},
      {"negative index", R"({"Load":{"path":"p","backend":"Cpu","device":{"Index":-1}}})",
       "invalid value: integer `-1`, expected usize"},
      {"fractional index", R"({"Load":{"path":"p","backend":"Cpu","device":{"Index":1.0}}})",
       "invalid type: floating point `1.0`, expected usize"},
      {"key not a string", R"({"Load":{"path":"p","backend":"Cpu","device":{"Key":1}}})",
       "invalid type: integer `1`, expected a string"},
      {"null selector", R"({"Load":{"path":"p","backend":"Cpu","device":null}})", "expected value"},
      {"selector with a second key",
       R"({"Load":{"path":"p","backend":"Cpu","device":{"Index":1,"Key":"k"}}})", "expected value"},
      {"stream missing", R"({"StreamBegin":{"run":{}}})", "missing field `stream`"},
      {"depth 128", R"({"Hello":{"list_devices":true,"x":)" + nested_arrays(126) + "}}",
       "recursion limit exceeded"},
      {"syntax inside", R"({"Hello":{"list_devices":true,}})", "trailing comma"},
  };
  for (const auto& c : cases) check(c);
}

TEST(DecodeRequest, GivesTheErrorItsPosition) {
  auto got = decode_request("{\"Hello\":\n  {\"list_devices\":1}}");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message,
            "invalid type: integer `1`, expected a boolean at line 2 column 20");
}

// ---- Run options ----

DecodeCase run_case(std::string_view name, std::string options,
                    std::variant<RunOptions, std::string> expected) {
  // Places the fragment in a complete Run request: an options text of null gives
  // {"Run":{"options":null}}. The empty string is only a placeholder, replaced in both branches
  // below.
  DecodeCase c{name, R"({"Run":{"options":)" + options + "}}", std::string()};
  // The alternative held by the argument decides the kind of case, so a table entry passes either
  // a RunOptions or a message.
  if (auto* o = std::get_if<RunOptions>(&expected)) {
    c.expected = Request{Request::Run{*o}};
  } else {
    c.expected = std::get<std::string>(expected);
  }
  return c;
}

// Unlike list_devices in Hello, no run option is required: {} and [] both give a default
// RunOptions.
TEST(DecodeRunOptions, FillsDefaultsAndReadsEveryForm) {
  RunOptions translate;
  translate.task = Task::Translate;
  // An empty Whisper record is a chosen family with nothing set, which must not compare equal to a
  // null family.
  RunOptions whisper_empty;
  whisper_empty.family = RunFamilyOptions{WhisperRunOptions{}};
  // The JSON temperature is the integer 1, which the reader must accept for a float field. The
  // seed is the top of the unsigned 32-bit range.
  RunOptions whisper_values;
  whisper_values.family =
      RunFamilyOptions{WhisperRunOptions{.temperature = 1.0f, .seed = 4294967295u}};
  // A short array fills fields from the front, here task, timestamps and pnc, and the rest keep
  // their defaults.
  RunOptions three;
  three.task = Task::Instruct;
  three.timestamps = TimestampKind::Word;
  three.pnc = Tristate::Off;
  // The expected flag comes after the skipped member in the input, which shows that skipping stops
  // exactly at the end of the unknown value.
  RunOptions after_skip;
  after_skip.language = "de";
  after_skip.keep_special_tags = true;
  const DecodeCase cases[] = {
      run_case("empty object", "{}", RunOptions{}),
      run_case("empty array", "[]", RunOptions{}),
      run_case("enum object form", R"({"task":{"Translate":null}})", translate),
      run_case("null family and language", R"({"family":null,"language":null})", RunOptions{}),
      run_case("empty whisper", R"({"family":{"Whisper":{}}})", whisper_empty),
      run_case("whisper as array", R"({"family":{"Whisper":[]}})", whisper_empty),
      run_case("integer temperature, largest seed",
               R"({"family":{"Whisper":{"temperature":1,"seed":4294967295}}})", whisper_values),
      run_case("array of three", R"(["Instruct","Word","Off"])", three),
      run_case("unknown key skipped",
               R"({"language":"de","extra":[1,2,3],"keep_special_tags":true})", after_skip),
  };
  for (const auto& c : cases) check(c);
}

TEST(DecodeRunOptions, RefusesWithTheReadersMessages) {
  // Null is accepted only where a value may be absent: language and family take it, but task,
  // vocabulary and keep_special_tags refuse it. The numeric cases sit one past the limit, 2^31 for
  // i32 and 2^32 for u32. The record has 13 fields, so a 14th array element counts as trailing
  // characters.
  const DecodeCase cases[] = {
      run_case("null record", "null", "invalid type: null, expected struct RunOptions"),
      run_case(
          "lower-case task", R"({"task":"translate"})",
          "unknown variant `translate`, expected one of `Transcribe`, `Translate`, `Instruct`"),
      run_case("null task", R"({"task":null})", "expected value"),
      run_case("bare whisper", R"({"family":"Whisper"})",
               "invalid type: unit variant, expected newtype variant"),
      run_case("unknown family", R"({"family":{"Parakeet":{}}})",
               "unknown variant `Parakeet`, expected `Whisper`"),
      run_case("family as number", R"({"family":1})", "expected value"),
      run_case("null vocabulary", R"({"vocabulary":null})",
               "invalid type: null, expected a sequence"),
      run_case("vocabulary of numbers", R"({"vocabulary":[1]})",
               "invalid type: integer `1`, expected a string"),
      run_case("null flag", R"({"keep_special_tags":null})",
               "invalid type: null, expected a boolean"),
      run_case("language not a string", R"({"language":true})",
               "invalid type: boolean `true`, expected a string"),
      run_case("fractional drafts", R"({"spec_k_drafts":2.0})",
               "invalid type: floating point `2.0`, expected i32"),
      run_case("drafts past i32", R"({"spec_k_drafts":2147483648})",
               "invalid value: integer `2147483648`, expected i32"),
      run_case("negative seed", R"({"family":{"Whisper":{"seed":-1}}})",
               "invalid value: integer `-1`, expected u32"),
      run_case("seed past u32", R"({"family":{"Whisper":{"seed":4294967296}}})",
               "invalid value: integer `4294967296`, expected u32"),
      run_case("temperature as text", R"({"family":{"Whisper":{"temperature":"hot"}}})",
               "invalid type: string \"hot\", expected f32"),
      run_case("whisper as null", R"({"family":{"Whisper":null}})",
               "invalid type: null, expected struct WhisperRunOptions"),
      run_case("same key twice", R"({"task":"Translate","task":"Translate"})",
               "duplicate field `task`"),
      run_case(
          "fourteen elements",
          R"(["Transcribe","Auto","Default","Default","Default",null,null,false,-1,null,[],null,null,1])",
          "trailing characters"),
      run_case("trailing comma", R"(["Transcribe",])", "trailing comma"),
  };
  for (const auto& c : cases) check(c);
}

// ---- Stream options ----

DecodeCase stream_case(std::string_view name, std::string stream,
                       std::variant<StreamOptions, std::string> expected) {
  // The run part is an empty object, which decodes to default run options, so the outcome depends
  // on the stream fragment alone.
  DecodeCase c{name, R"({"StreamBegin":{"run":{},"stream":)" + stream + "}}", std::string()};
  if (auto* o = std::get_if<StreamOptions>(&expected)) {
    // The first member is a default RunOptions, matching the empty run object in the text.
    c.expected = Request{Request::StreamBegin{{}, *o}};
  } else {
    c.expected = std::get<std::string>(expected);
  }
  return c;
}

// As with run options, each stream member may be missing, and both record forms are taken at
// either level.
TEST(DecodeStreamOptions, FillsDefaultsAndReadsEveryForm) {
  // The array [1000,2000] fills left_ms and chunk_ms and leaves right_ms absent. The interval of
  // -5 is accepted: the reader checks that a number fits its type, not whether it makes sense as a
  // duration.
  const DecodeCase cases[] = {
      stream_case("empty object", "{}", StreamOptions{}),
      stream_case("empty array", "[]", StreamOptions{}),
      stream_case("array of three", R"(["StablePrefix",3,null])",
                  StreamOptions{CommitPolicy::StablePrefix, 3, std::nullopt}),
      stream_case("largest count", R"({"stable_prefix_agreement_n":4294967295})",
                  StreamOptions{CommitPolicy::Auto, 4294967295u, std::nullopt}),
      stream_case("empty family record", R"({"family":{"ParakeetStream":{}}})",
                  StreamOptions{.family = StreamFamilyOptions{ParakeetStreamOptions{}}}),
      stream_case("family as short array", R"({"family":{"ParakeetBuffered":[1000,2000]}})",
                  StreamOptions{.family = StreamFamilyOptions{ParakeetBufferedStreamOptions{
                                    1000, 2000, std::nullopt}}}),
      stream_case("negative interval",
                  R"({"family":{"MoonshineStreaming":{"min_decode_interval_ms":-5}}})",
                  StreamOptions{.family = StreamFamilyOptions{MoonshineStreamingOptions{-5}}}),
      stream_case(
          "voxtral",
          R"({"family":{"VoxtralRealtime":{"num_delay_tokens":null,"min_decode_interval_ms":9}}})",
          StreamOptions{.family =
                            StreamFamilyOptions{VoxtralRealtimeStreamOptions{std::nullopt, 9}}}),
      stream_case("unknown key",
                  R"({"extra":{"a":[true,null]},"commit_policy":{"OnFinalize":null}})",
                  StreamOptions{CommitPolicy::OnFinalize, 0, std::nullopt}),
  };
  for (const auto& c : cases) check(c);
}

TEST(DecodeStreamOptions, RefusesWithTheReadersMessages) {
  // Stream families are a separate set from run families, so Whisper, valid in run options, is an
  // unknown variant here.
  const std::string families =
      "one of `ParakeetStream`, `ParakeetBuffered`, `MoonshineStreaming`, `VoxtralRealtime`";
  // Null means absent for the family member itself but is refused as the content of a chosen
  // family. Likewise [] is a valid empty record, yet not a valid family, which has to be an object
  // naming exactly one variant. The stream record has three fields, so a fourth element is
  // trailing.
  const DecodeCase cases[] = {
      stream_case("null record", "null", "invalid type: null, expected struct StreamOptions"),
      stream_case("four elements", R"(["StablePrefix",3,null,1])", "trailing characters"),
      stream_case("null family record", R"({"family":{"ParakeetStream":null}})",
                  "invalid type: null, expected struct ParakeetStreamOptions"),
      stream_case("bare family", R"({"family":"ParakeetStream"})",
                  "invalid type: unit variant, expected newtype variant"),
      stream_case("whisper is no stream family", R"({"family":{"Whisper":{}}})",
                  "unknown variant `Whisper`, expected " + families),
      stream_case("family as array", R"({"family":[]})", "expected value"),
      stream_case("second family key", R"({"family":{"ParakeetStream":{},"x":1}})",
                  "expected value"),
      stream_case("negative count", R"({"stable_prefix_agreement_n":-1})",
                  "invalid value: integer `-1`, expected u32"),
      stream_case("count past u32", R"({"stable_prefix_agreement_n":4294967296})",
                  "invalid value: integer `4294967296`, expected u32"),
      stream_case("fractional count", R"({"stable_prefix_agreement_n":2.0})",
                  "invalid type: floating point `2.0`, expected u32"),
      stream_case("interval past i32", R"({"family":{"MoonshineStreaming":[2147483648]}})",
                  "invalid value: integer `2147483648`, expected i32"),
      stream_case("unknown policy", R"({"commit_policy":"Eager"})",
                  "unknown variant `Eager`, expected one of `Auto`, `OnFinalize`, `StablePrefix`"),
      stream_case("duplicate", R"({"family":null,"family":null})", "duplicate field `family`"),
  };
  for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace noru::engine_supervisor::protocol
