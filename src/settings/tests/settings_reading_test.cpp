/*
 * Checks how stored JSON becomes an AppSettings record: values taken, values refused with their
 * exact message, and older forms that still read. Most tests are tables whose rows go through
 * read_stored() for a whole record or read_document_text() for a single reader. Both parse first,
 * so member order and repeated names are gone by then; where those matter, the tests call
 * json::read_from_text, whose errors also carry a position. Tests of protected keys run in a
 * fixture with a simulated user.
 */
#include "settings/reading.h"

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.h"
#include "noru_test/temp_dir.h"
#include "settings/api_keys.h"
#include "settings/json_form.h"
#include "win32/testing/dpapi.h"

namespace noru {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;

// What a store value reads as, through the parsed document like the load.
Result<AppSettings> read_stored(std::string_view text) {
  auto document = json::parse(text);
  // A text that is no JSON comes back as an error, like a value the reader refuses.
  if (!document) return tl::unexpected(document.error());
  return settings_from_json(*document);
}

// Lets a test hand in one reader and see its Result without a full record around it. Malformed
// text throws in value(), so an error that comes back is the reader's own.
template <class Read>
auto read_document_text(std::string_view text, Read read) {
  auto document = json::parse(text).value();
  return json::read_from_document(document, read);
}

// Each message fetched this way has its kind checked too. The check does not stop the test, so a
// wrong kind and a wrong message show up together.
std::string error_of(const Error& error) {
  EXPECT_EQ(error.kind, ErrorKind::InvalidInput);
  return error.message;
}

// What an empty stored object reads as.
AppSettings absent_defaults() {
  AppSettings settings = get_default_settings();
  // Absent bindings are read as none, and it is the load that fills in the defaults later.
  settings.bindings.clear();
  settings.chinese_script = ChineseScript::AsTranscribed;
  return settings;
}

TEST(ReadAppSettings, AnEmptyObjectTakesTheDefaultsButNoBindingsAndNoScript) {
  const AppSettings got = read_stored("{}").value();
  EXPECT_EQ(got, absent_defaults());
  // The literals pin the defaults themselves; the comparison above takes its expectation from
  // get_default_settings() and would follow a change there.
  EXPECT_EQ(got.whats_new_last_seen_version, "4.1.1");
  EXPECT_EQ(got.settings_schema_version, 3u);
  EXPECT_EQ(got.post_process_providers.size(), 8u);
  EXPECT_EQ(got.post_process_prompts.size(), 1u);
}

// Goes through the member types with values at their edges. A value of the wrong kind gives
// "invalid type", one of the right kind but out of range gives "invalid value": text for a u64
// against 70000 for a u16, whose limit 65535 is accepted. A whole float such as 300.0 is no
// integer, yet an integer does serve as a float. null clears `selected_microphone` but is refused
// for `selected_model`.
TEST(ReadAppSettings, MembersByKind) {
  using Change = std::function<void(AppSettings&)>;
  const struct {
    std::string_view members;
    Change change;  // applied to the absent defaults; unused when `error` is set
    // Empty means the row must read, and `change` then has to be set.
    std::string_view error = {};
  } cases[] = {
      {R"("hold_threshold_ms":300.0)", {}, "invalid type: floating point `300.0`, expected u64"},
      {R"("hold_threshold_ms":"300")", {}, R"(invalid type: string "300", expected u64)"},
      {R"("hold_threshold_ms":18446744073709551615)",
       [](AppSettings& s) { s.hold_threshold_ms = UINT64_MAX; }},
      {R"("hold_threshold_ms":"a\"b\\\n")", {}, R"(invalid type: string "a\"b\\\n", expected u64)"},
      {R"("history_limit":-1)", {}, "invalid value: integer `-1`, expected usize"},
      {R"("selected_channel":70000)", {}, "invalid value: integer `70000`, expected u16"},
      {R"("selected_channel":65535)", [](AppSettings& s) { s.selected_channel = 65535; }},
      {R"("selected_channel":null)", [](AppSettings& s) { s.selected_channel.reset(); }},
      {R"("selected_channel":1.0)", {}, "invalid type: floating point `1.0`, expected u16"},
      {R"("settings_schema_version":4294967296)",
       {},
       "invalid value: integer `4294967296`, expected u32"},
      {R"("language_detection_window_secs":4294967295)",
       [](AppSettings& s) { s.language_detection_window_secs = UINT32_MAX; }},
      {R"("audio_feedback_volume":1)", [](AppSettings& s) { s.audio_feedback_volume = 1.0f; }},
      {R"("audio_feedback_volume":0.699999988079071)",
       [](AppSettings& s) { s.audio_feedback_volume = 0.7f; }},
      {R"("audio_feedback_volume":"1")", {}, R"(invalid type: string "1", expected f32)"},
      {R"("word_correction_threshold":-2)",
       [](AppSettings& s) { s.word_correction_threshold = -2.0; }},
      {R"("word_correction_threshold":null)", {}, "invalid type: null, expected f64"},
      {R"("debug_mode":"true")", {}, R"(invalid type: string "true", expected a boolean)"},
      {R"("debug_mode":1)", {}, "invalid type: integer `1`, expected a boolean"},
      {R"("selected_model":null)", {}, "invalid type: null, expected a string"},
      {R"("selected_microphone":null)", [](AppSettings& s) { s.selected_microphone.reset(); }},
      {R"("selected_microphone":"USB")", [](AppSettings& s) { s.selected_microphone = "USB"; }},
      {R"("selected_microphone":false)", {}, "invalid type: boolean `false`, expected a string"},
      {R"("custom_filler_words":null)", [](AppSettings& s) { s.custom_filler_words.reset(); }},
      {R"("custom_filler_words":[])",
       [](AppSettings& s) { s.custom_filler_words = std::vector<std::string>{}; }},
      {R"("spoken_languages":["en",5])", {}, "invalid type: integer `5`, expected a string"},
      {R"("spoken_languages":"en")", {}, R"(invalid type: string "en", expected a sequence)"},
      {R"("custom_words":["b","a"])",
       [](AppSettings& s) {
         // Stored order is kept, not sorted.
         s.custom_words = {"b", "a"};
       }},
      {R"("post_process_models":{"groq":"llama"})",
       [](AppSettings& s) {
         s.post_process_models = {{"groq", "llama"}};
       }},
      {R"("post_process_models":{"groq":1})", {}, "invalid type: integer `1`, expected a string"},
      {R"("post_process_models":[])", {}, "invalid type: sequence, expected a map"},
      {R"("log_level":"WARN")", [](AppSettings& s) { s.log_level = LogLevel::Warn; }},
      {R"("log_level":4)", [](AppSettings& s) { s.log_level = LogLevel::Warn; }},
      {R"("log_level":0)", {}, "invalid value: integer `0`, expected 1-5"},
      {R"("log_level":"verbose")",
       {},
       "unknown variant `verbose`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
      {R"("transcribe_gpu_device":1)", [](AppSettings& s) { s.transcribe_gpu_device.reset(); }},
      {R"("transcribe_gpu_device":-1.5)", [](AppSettings& s) { s.transcribe_gpu_device.reset(); }},
      {R"("transcribe_gpu_device":"vulkan:0")",
       [](AppSettings& s) { s.transcribe_gpu_device = "vulkan:0"; }},
      {R"("transcribe_gpu_device":true)",
       {},
       "transcribe GPU device must be a string, integer, or null"},
      {R"("transcribe_gpu_device":[])",
       {},
       "transcribe GPU device must be a string, integer, or null"},
      {R"("overlay_position":"none")",
       [](AppSettings& s) { s.overlay_position = OverlayPosition::Bottom; }},
      {R"("chinese_script":"traditional")",
       [](AppSettings& s) { s.chinese_script = ChineseScript::TraditionalTw; }},
      {R"("paste_method":"CTRL_V")",
       {},
       "unknown variant `CTRL_V`, expected one of `ctrl_v`, `direct`, `none`, `shift_insert`, "
       "`ctrl_shift_v`, `external_script`"},
      {R"("clipboard_handling":"x")",
       {},
       "unknown variant `x`, expected `dont_modify` or `copy_to_clipboard`"},
      {R"("theme":{"dark":null})", [](AppSettings& s) { s.theme = Theme::Dark; }},
      {R"("theme":{})", {}, "invalid value: map, expected map with a single key"},
      {R"("theme":{"dark":null,"light":null})",
       {},
       "invalid value: map, expected map with a single key"},
      {R"("theme":{"dark":1})", {}, "invalid type: integer `1`, expected unit"},
      {R"("theme":{"dark":[null]})", {}, "invalid type: sequence, expected unit"},
      {R"("theme":{"Dark":null})",
       {},
       "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {R"("theme":"Dark")",
       {},
       "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {R"("theme":1)", {}, "invalid type: integer `1`, expected string or map"},
      {R"("Theme":"dark","push_to_talk":true,"x":{"deep":[1,{}]})", [](AppSettings&) {}},
      {R"("bindings":{})", [](AppSettings&) {}},
      // Decision: a found string under the API keys is never shown.
      {R"("post_process_api_keys":"sk-live-secret")",
       {},
       R"(invalid type: string "[REDACTED]", expected a map)"},
      {R"("post_process_api_keys":{"groq":"sk-plain","openai":""})",
       [](AppSettings& s) {
         // A key without the protection prefix is taken as it stands, and an empty one stays in
         // the map.
         s.post_process_api_keys = {{"groq", "sk-plain"}, {"openai", ""}};
       }},
      {R"("post_process_api_keys":{"groq":7})", {}, "invalid type: integer `7`, expected a string"},
      // The first failing key in byte order of the names wins.
      {R"("vad_enabled":1,"audio_feedback":"yes")",
       {},
       R"(invalid type: string "yes", expected a boolean)"},
      {R"("theme":7,"Theme":7,"app_language":null)", {}, "invalid type: null, expected a string"},
  };
  // In the last row `Theme` sorts before the lower-case names, but it is unknown and skipped, so
  // `app_language` is the first to fail, ahead of `theme`.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    // Doubled braces print as one, so the members end up inside one object: `"debug_mode":1`
    // becomes `{"debug_mode":1}`.
    auto got = read_stored(fmt::format("{{{}}}", c.members));
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(error_of(got.error()), c.error);
      // `change` is empty in these rows, and calling an empty std::function throws.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message;
    // Built anew for each row and compared as a whole, so a reader that also touches another
    // member is caught.
    AppSettings want = absent_defaults();
    c.change(want);
    EXPECT_EQ(*got, want);
  }
}

// The same two bad members stand in a row of MembersByKind with the other outcome. There the
// parsed document has sorted the names and `audio_feedback` fails first; here the text is read as
// it is written and `vad_enabled` does.
TEST(ReadAppSettings, TextGivesMembersInItsOwnOrderAndSeesRepeats) {
  auto bad_first =
      json::read_from_text(R"({"vad_enabled":1,"audio_feedback":"yes"})", read_settings_value);
  ASSERT_FALSE(bad_first.has_value());
  EXPECT_THAT(bad_first.error().message,
              StartsWith("invalid type: integer `1`, expected a boolean at line 1"));

  // The repeat is refused even though both values are valid and equal.
  auto repeated =
      json::read_from_text(R"({"debug_mode":true, "debug_mode":true})", read_settings_value);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_THAT(repeated.error().message, StartsWith("duplicate field `debug_mode` at line 1"));

  // Two members by one name in a parsed document: the last one is kept.
  EXPECT_TRUE(read_stored(R"({"debug_mode":"x","debug_mode":true})").value().debug_mode);
}

TEST(ReadAppSettings, WholeValueForms) {
  // An array is read by position and an object by name; the text, null and number here are refused
  // as a whole. In `[2, 5]` the 2 is taken as the schema version, and the 5 then fails where
  // bindings want a map.
  const struct {
    std::string_view value;
    std::string_view error;
  } cases[] = {
      {R"("hello")", R"(invalid type: string "hello", expected struct AppSettings)"},
      {"null", "invalid type: null, expected struct AppSettings"},
      {"3", "invalid type: integer `3`, expected struct AppSettings"},
      {"[2, 5]", "invalid type: integer `5`, expected a map"},  // element 2 is `bindings`
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = read_stored(c.value);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(error_of(got.error()), c.error);
  }
  // read_app_settings itself refuses an array. The positional form belongs to settings_from_json,
  // which reads the same `[]` as all defaults.
  auto array = read_document_text("[]", read_app_settings);
  ASSERT_FALSE(array.has_value());
  EXPECT_EQ(array.error().message, "invalid type: sequence, expected struct AppSettings");
}

// A record unlike the defaults in every key that can differ.
AppSettings sample_settings() {
  // Starts from the defaults so that maps and lists hold their usual entries, which some lines
  // below change in place.
  AppSettings s = get_default_settings();
  s.settings_schema_version = 2;
  s.bindings["transcribe"].current_binding = "alt+space";
  s.shortcut_activation = ShortcutActivation::PushToTalk;
  s.hold_threshold_ms = 450;
  s.audio_feedback = true;
  // 0.7 has no exact float form; the record must come back with this same float, not with the
  // double 0.7.
  s.audio_feedback_volume = 0.7f;
  s.sound_theme = SoundTheme::Custom;
  s.whats_new_last_seen_version = "4.0.0";
  s.selected_model = "whisper-small";
  s.selected_microphone = "USB";
  s.selected_channel = 1;
  s.selected_language = "de";
  s.spoken_languages = {"de", "en"};
  s.log_level = LogLevel::Error;
  s.model_unload_timeout = ModelUnloadTimeout::Sec15;
  s.word_correction_threshold = 0.25;
  s.history_limit = 50;
  s.paste_method = PasteMethod::ExternalScript;
  // Held as plain text in memory; the store form protects it.
  s.post_process_api_keys["groq"] = "sk-groq";
  s.post_process_models["groq"] = "llama";
  // Index 7 is the last of the eight default providers, so a shorter default list would put this
  // out of bounds.
  s.post_process_providers[7].api_format = PostProcessApiFormat::Anthropic;
  s.post_process_selected_prompt_id = "default_improve_transcriptions";
  s.app_language = "de";
  s.theme = Theme::Dark;
  s.custom_filler_words = std::vector<std::string>{"um"};
  s.chinese_script = ChineseScript::TraditionalHk;
  s.transcribe_accelerator = TranscribeAcceleratorSetting::Gpu;
  s.transcribe_gpu_device = "vulkan:1";
  s.language_detection_window_secs = 9;
  s.overlay_style = OverlayStyle::Minimal;
  return s;
}

// Keys are protected per user, so these tests run as a simulated user whose path lies under a
// temporary directory. The simulation outlives a single test object, so it is reset both before
// and after each test and no user carries over into the next.
class StoredKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    win32sim::reset_data_protection();
    // Has to come before anything is protected: a key is bound to whoever is current when the
    // settings are written.
    win32sim::switch_user(home_.path() / "alice");
  }
  void TearDown() override { win32sim::reset_data_protection(); }

  test_support::TempDir home_;
};

TEST_F(StoredKeys, TheStoreFormReadsBackWithPlainKeys) {
  const AppSettings settings = sample_settings();
  const nlohmann::json stored = settings_to_json_value(settings);
  // Asserted first, since an unprotected key would read back just as well and hide the loss of
  // protection.
  ASSERT_THAT(stored["post_process_api_keys"]["groq"].get<std::string>(), StartsWith("dpapi:"));
  EXPECT_EQ(settings_from_json(stored).value(), settings);
}

TEST_F(StoredKeys, AKeyOfAnotherUserReadsEmpty) {
  const nlohmann::json stored = settings_to_json_value(sample_settings());
  // Switching after the write makes the key foreign. It reads as empty and the rest of the record
  // survives, so value() does not throw.
  win32sim::switch_user(home_.path() / "bob");
  EXPECT_EQ(settings_from_json(stored).value().post_process_api_keys.at("groq"), "");
}

// Writes the array from the field table itself, so the reader is held to the same order without
// the test listing the keys. Since position is the meaning, moving or inserting a key in the table
// changes how an array already stored is read.
TEST(PositionalSettings, ElementNIsTheNthKeyInDeclarationOrder) {
  const AppSettings settings = sample_settings();
  const nlohmann::json array = json::write_to_document([&](json::Sink& out) {
    out.begin_array();
    format::for_each_field(format::kTable<AppSettings>, settings,
                           [&](const auto& f, const auto& v) { json::write_field(out, f, v); });
    out.end_array();
  });
  ASSERT_EQ(array.size(), kAppSettingsKeyCount);
  EXPECT_EQ(settings_from_json(array).value(), settings);

  // A short array leaves the tail to the absent-key defaults.
  AppSettings want = absent_defaults();
  // The 1 is the schema version, and `{}` gives the empty bindings that absent_defaults() has
  // already.
  want.settings_schema_version = 1;
  EXPECT_EQ(read_stored("[1, {}]").value(), want);
  EXPECT_EQ(read_stored("[]").value(), absent_defaults());

  // The message counts the elements given, so 69 is the 67 keys and the two added here. A new key
  // in the table raises it.
  nlohmann::json longer = array;
  longer.push_back(nullptr);
  longer.push_back(nullptr);
  auto got = settings_from_json(longer);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(error_of(got.error()), "invalid length 69, expected fewer elements in array");
}

// ---- Enumerations ----

template <class E>
void expect_every_text_reads_back() {
  // Casting the index works as long as the values run from 0 without gaps up to enum_count.
  for (std::size_t i = 0; i < enum_count<E>(); ++i) {
    const E value = static_cast<E>(i);
    const std::string text(to_text(value));
    SCOPED_TRACE(text);
    EXPECT_EQ(read_document_text(fmt::format(R"("{}")", text), read_enum_setting<E>).value(),
              value);
    // The other stored form: an object with the text as its one name and null as its value.
    EXPECT_EQ(
        read_document_text(fmt::format(R"({{"{}":null}})", text), read_enum_setting<E>).value(),
        value);
    // The same form straight from text, with spaces around the tokens that a parsed document would
    // no longer have.
    EXPECT_EQ(
        json::read_from_text(fmt::format(R"( {{ "{}" : null }} )", text), read_enum_setting<E>)
            .value(),
        value);
  }
}

// std::apply unpacks the tuple into tags, and the fold runs the check once per tag.
// std::type_identity carries an enumeration as a type without needing a value of it. A new
// enumeration has to be added to the list to be covered.
TEST(ReadEnumSetting, EveryStoredTextOfEveryEnumerationReadsBack) {
  std::apply(
      [](auto... tag) { (expect_every_text_reads_back<typename decltype(tag)::type>(), ...); },
      std::tuple<std::type_identity<ShortcutActivation>, std::type_identity<SoundTheme>,
                 std::type_identity<OverlayPosition>, std::type_identity<ModelUnloadTimeout>,
                 std::type_identity<RecordingRetentionPeriod>, std::type_identity<PasteMethod>,
                 std::type_identity<ClipboardHandling>, std::type_identity<AutoSubmitKey>,
                 std::type_identity<PostProcessApiFormat>, std::type_identity<Theme>,
                 std::type_identity<KeyboardImplementation>, std::type_identity<TypingTool>,
                 std::type_identity<ChineseScript>,
                 std::type_identity<TranscribeAcceleratorSetting>, std::type_identity<VadBackend>,
                 std::type_identity<LanguageDetectionMode>, std::type_identity<OverlayStyle>>{});
  // Log levels have their own reader, and its number form counts from 1: index 2 is Info and is
  // stored as 3.
  for (std::size_t i = 0; i < enum_count<LogLevel>(); ++i) {
    const auto level = static_cast<LogLevel>(i);
    EXPECT_EQ(read_document_text(fmt::format(R"("{}")", to_text(level)), read_log_level).value(),
              level);
    EXPECT_EQ(read_document_text(std::to_string(i + 1), read_log_level).value(), level);
  }
}

// Some names are read but have no value of their own: `none` gives Bottom and `traditional` gives
// TraditionalTw. The messages still list them as expected. Near misses such as `min_2` and `MIN2`
// are refused.
TEST(ReadEnumSetting, OlderAndForeignForms) {
  using Timeout = ModelUnloadTimeout;
  const std::string_view kTimeouts =
      "expected one of `never`, `immediately`, `min2`, `min5`, `min10`, `min15`, `hour1`, `sec15`";
  EXPECT_EQ(read_document_text(R"("min_2")", read_enum_setting<Timeout>).error().message,
            fmt::format("unknown variant `min_2`, {}", kTimeouts));
  EXPECT_EQ(read_document_text(R"("MIN2")", read_enum_setting<Timeout>).error().message,
            fmt::format("unknown variant `MIN2`, {}", kTimeouts));
  EXPECT_EQ(read_document_text(R"({"min2":null})", read_enum_setting<Timeout>).value(),
            Timeout::Min2);
  EXPECT_EQ(read_document_text(R"("none")", read_enum_setting<OverlayPosition>).value(),
            OverlayPosition::Bottom);
  // The older name is taken in the object form as well.
  EXPECT_EQ(read_document_text(R"({"traditional":null})", read_enum_setting<ChineseScript>).value(),
            ChineseScript::TraditionalTw);
  EXPECT_EQ(read_document_text(R"("middle")", read_enum_setting<OverlayPosition>).error().message,
            "unknown variant `middle`, expected one of `top`, `bottom`, `none`");
  EXPECT_EQ(
      read_document_text(R"("trad")", read_enum_setting<ChineseScript>).error().message,
      "unknown variant `trad`, expected one of `as_transcribed`, `simplified`, `traditional`, "
      "`traditional_tw`, `traditional_hk`");
  // The member count is judged before the name, the name before the value.
  EXPECT_EQ(read_document_text(R"({"x":1,"y":null})", read_enum_setting<Theme>).error().message,
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(read_document_text(R"({"x":1})", read_enum_setting<Theme>).error().message,
            "unknown variant `x`, expected one of `system`, `light`, `dark`");
  // Text steps over a container value to see whether another member follows.
  EXPECT_THAT(
      json::read_from_text(R"({"dark":{"a":[1]}})", read_enum_setting<Theme>).error().message,
      StartsWith("invalid type: map, expected unit at line 1"));
  // `[1]` is no unit either, but it is the second member that gets reported, so the count comes
  // first in text too.
  EXPECT_THAT(json::read_from_text(R"({"dark":[1],"light":null})", read_enum_setting<Theme>)
                  .error()
                  .message,
              StartsWith("invalid value: map, expected map with a single key at line 1"));
}

// Case matters for the timeout and script names but not for log levels, so `Min2` fails where
// `Info` and `TRACE` pass.
TEST(ParseNames, TheMatchersTheCommandsShare) {
  EXPECT_EQ(parse_model_unload_timeout("hour1").value(), ModelUnloadTimeout::Hour1);
  EXPECT_FALSE(parse_model_unload_timeout("min_2").has_value());
  EXPECT_FALSE(parse_model_unload_timeout("Min2").has_value());
  EXPECT_EQ(parse_chinese_script("traditional").value(), ChineseScript::TraditionalTw);
  EXPECT_EQ(parse_chinese_script("traditional_hk").value(), ChineseScript::TraditionalHk);
  EXPECT_EQ(parse_chinese_script("Simplified").error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(parse_log_level("Info").value(), LogLevel::Info);
  EXPECT_EQ(parse_log_level("TRACE").value(), LogLevel::Trace);
  // Lower-casing is Unicode's: a dotted capital I gains a combining dot, which no name has.
  EXPECT_EQ(parse_log_level("İNFO").error().message,
            "unknown variant `İNFO`, expected one of `trace`, `debug`, `info`, `warn`, `error`");
  // Full-width letters lower-case to full-width ones, which match no ASCII name.
  EXPECT_EQ(parse_log_level("ＷＡＲＮ").error().kind, ErrorKind::InvalidInput);
}

TEST(ReadLogLevel, NumbersAndTexts) {
  constexpr std::string_view kType = "expected a string or integer representing log level";
  // Numbers are judged in two steps: 0 and 6 are of a fitting kind but outside 1 to 5, while -1
  // and the floats are the wrong kind, even the whole 3.0. The object form that the other
  // enumerations take is refused here.
  const struct {
    std::string_view value;
    std::optional<LogLevel> level;
    // Owned text, since several rows build theirs with fmt::format and a view would outlive the
    // temporary.
    std::string error = {};
  } cases[] = {
      {"3", LogLevel::Info},
      {R"("WARN")", LogLevel::Warn},
      {R"("dEbUg")", LogLevel::Debug},
      {"0", {}, "invalid value: integer `0`, expected 1-5"},
      {"6", {}, "invalid value: integer `6`, expected 1-5"},
      {"-1", {}, fmt::format("invalid type: integer `-1`, {}", kType)},
      {"2.5", {}, fmt::format("invalid type: floating point `2.5`, {}", kType)},
      {"3.0", {}, fmt::format("invalid type: floating point `3.0`, {}", kType)},
      {"null", {}, fmt::format("invalid type: null, {}", kType)},
      {"true", {}, fmt::format("invalid type: boolean `true`, {}", kType)},
      {R"({"info":null})", {}, fmt::format("invalid type: map, {}", kType)},
      {R"("verbose")",
       {},
       "unknown variant `verbose`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = read_document_text(c.value, read_log_level);
    if (c.level) {
      EXPECT_EQ(got.value(), *c.level);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(error_of(got.error()), c.error);
    }
  }
}

// ---- Nested records ----

TEST(ReadBindings, Shapes) {
  // The five members in the order the array form gives them.
  const ShortcutBinding five{"t", "Transcribe", "Speech to text.", "ctrl+space", "alt+space"};
  // An entry reads from an object or an array. The object may hold unknown members, but the five
  // known ones are required: with just `current_binding` present, the first one missing in
  // declared order, `id`, is named. The array must have exactly five elements, so 4 and 6 both
  // fail, with different messages. A wrong type is reported ahead of missing members, as
  // `"id":null` shows.
  const struct {
    std::string_view value;
    std::string_view error;  // empty: reads as {"t": five}, or {} for an empty object
  } cases[] = {
      {R"({"t":{"id":"t","name":"Transcribe","description":"Speech to text.","default_binding":"ctrl+space",
            "current_binding":"alt+space","extra":[1,{"x":null}]}})",
       ""},
      {R"({"t":["t","Transcribe","Speech to text.","ctrl+space","alt+space"]})", ""},
      {"{}", ""},
      {R"({"t":{"id":"t","name":"Transcribe","description":"Speech to text.","default_binding":"ctrl+space"}})",
       "missing field `current_binding`"},
      {R"({"t":{"current_binding":"x"}})", "missing field `id`"},
      {R"({"t":["t","Transcribe","Speech to text.","ctrl+space"]})",
       "invalid length 4, expected struct ShortcutBinding with 5 elements"},
      {R"({"t":["t","Transcribe","Speech to text.","ctrl+space","alt+space","more"]})",
       "invalid length 6, expected fewer elements in array"},
      {R"({"t":["t","Transcribe","Speech to text.","ctrl+space",5]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"t":{"id":null}})", "invalid type: null, expected a string"},
      {R"({"t":"ctrl+space"})",
       R"(invalid type: string "ctrl+space", expected struct ShortcutBinding)"},
      {R"([])", "invalid type: sequence, expected a map"},
      {R"("t")", R"(invalid type: string "t", expected a map)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = read_document_text(c.value, read_bindings);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      // The one good row that holds no entry.
      if (c.value == "{}") {
        EXPECT_THAT(*got, IsEmpty());
      } else {
        EXPECT_EQ(*got, (std::map<std::string, ShortcutBinding>{{"t", five}}));
      }
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(error_of(got.error()), c.error);
    }
  }
  // Read from text, because parsing into a document would keep one `id` and lose the repeat.
  auto repeated = json::read_from_text(R"({"t":{"id":"a","id":"b"}})", read_bindings);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_THAT(repeated.error().message, StartsWith("duplicate field `id` at line 1"));
}

TEST(ReadPostProcessProviders, ObjectAndArrayForms) {
  // The three required members; the others keep their defaults.
  const PostProcessProvider minimal{"p", "P", "http://127.0.0.1:8080/v1"};
  const PostProcessProvider full{"p",       "P",  "http://127.0.0.1:8080/v1",     true,
                                 "/models", true, PostProcessApiFormat::Anthropic};
  // Three members are required and four may be left out. An array may therefore stop after 3
  // elements, and the error for 2 still speaks of all 7; an eighth fails. The row with `false` and
  // null reads as `minimal`, so these are the defaults of the fourth and fifth members. Object
  // members need not come in declared order.
  const struct {
    std::string_view value;
    std::optional<PostProcessProvider> provider;
    std::string_view error = {};
  } cases[] = {
      {R"([{"id":"p","label":"P","base_url":"http://127.0.0.1:8080/v1"}])", minimal},
      {R"([{"base_url":"http://127.0.0.1:8080/v1","label":"P","id":"p","eighth":{"a":[]}}])",
       minimal},
      {R"([{"id":"p","label":"P","base_url":"http://127.0.0.1:8080/v1","allow_base_url_edit":true,
           "models_endpoint":"/models","supports_structured_output":true,"api_format":{"anthropic":null}}])",
       full},
      {R"([["p","P","http://127.0.0.1:8080/v1"]])", minimal},
      {R"([["p","P","http://127.0.0.1:8080/v1",true,"/models",true,"anthropic"]])", full},
      {R"([["p","P","http://127.0.0.1:8080/v1",false,null]])", minimal},
      {R"([["p","P"]])",
       {},
       "invalid length 2, expected struct PostProcessProvider with 7 elements"},
      {R"([["p","P","u",true,"/models",true,"openai",null]])",
       {},
       "invalid length 8, expected fewer elements in array"},
      {R"([{"id":"p","base_url":"u"}])", {}, "missing field `label`"},
      {R"([{"id":"p","label":5,"base_url":"u"}])",
       {},
       "invalid type: integer `5`, expected a string"},
      {R"([{"id":"p","label":"P","base_url":"u","allow_base_url_edit":"yes"}])",
       {},
       R"(invalid type: string "yes", expected a boolean)"},
      {R"([{"id":"p","label":"P","base_url":"u","models_endpoint":1}])",
       {},
       "invalid type: integer `1`, expected a string"},
      {R"([{"id":"p","label":"P","base_url":"u","api_format":"OpenAI"}])",
       {},
       "unknown variant `OpenAI`, expected `openai` or `anthropic`"},
      {R"([{"id":"p","label":"P","base_url":"u","api_format":1}])",
       {},
       "invalid type: integer `1`, expected string or map"},
      {R"([5])", {}, "invalid type: integer `5`, expected struct PostProcessProvider"},
      {R"({})", {}, "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = read_document_text(c.value, read_post_process_providers);
    if (c.provider) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, std::vector<PostProcessProvider>{*c.provider});
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(error_of(got.error()), c.error);
    }
  }
  // An empty list is a valid value of its own and does not bring in the default providers.
  EXPECT_THAT(read_document_text("[]", read_post_process_providers).value(), IsEmpty());
  // The record is complete apart from the repeat, so nothing else can be what fails.
  auto repeated = json::read_from_text(R"([{"id":"p","id":"p","label":"P","base_url":"u"}])",
                                       read_post_process_providers);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_THAT(repeated.error().message, StartsWith("duplicate field `id` at line 1"));
}

// Unlike a provider, a prompt has no optional member: an object without `prompt` and an array of
// two elements both fail. Unknown members such as `tags` are still passed over.
TEST(ReadPostProcessPrompts, ObjectAndArrayForms) {
  // The reader leaves `${output}` untouched; to it this is plain text.
  const LLMPrompt prompt{"p1", "Tidy", "Fix ${output}"};
  const struct {
    std::string_view value;
    std::string_view error;  // empty: reads as [prompt]
  } cases[] = {
      {R"([{"id":"p1","name":"Tidy","prompt":"Fix ${output}","tags":[]}])", ""},
      {R"([["p1","Tidy","Fix ${output}"]])", ""},
      {R"([{"id":"p1","name":"Tidy"}])", "missing field `prompt`"},
      {R"([{"id":"p1","name":7,"prompt":"x"}])", "invalid type: integer `7`, expected a string"},
      {R"([["p1","Tidy"]])", "invalid length 2, expected struct LLMPrompt with 3 elements"},
      {R"([["p1","Tidy","x","y"]])", "invalid length 4, expected fewer elements in array"},
      {R"([null])", "invalid type: null, expected struct LLMPrompt"},
      {R"("prompts")", R"(invalid type: string "prompts", expected a sequence)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = read_document_text(c.value, read_post_process_prompts);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, std::vector<LLMPrompt>{prompt});
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(error_of(got.error()), c.error);
    }
  }
}

}  // namespace
}  // namespace noru
