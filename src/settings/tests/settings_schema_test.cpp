// The settings as the typed export describes them, and the readers agreeing with it.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.h"
#include "settings/fields.h"
#include "settings/json_form.h"
#include "settings/reading.h"
#include "typed_export/describe.h"

namespace noru {
namespace {

namespace te = typed_export;
using ::testing::ElementsAreArray;

// "u32", "String?" (nullable), "[String]", "{String: ShortcutBinding}", a named type by name.
std::string type_text(const te::TypeDescription& type) {
  // One overload per kind, because std::visit compiles only if the visitor accepts every
  // alternative of the variant. Container kinds call type_text again on their parts, so text is
  // built from the inside out: a nullable list of strings gives "String", then "[String]", then
  // "[String]?".
  struct Text {
    std::string operator()(te::Primitive p) const { return std::string(te::name_of(p)); }
    std::string operator()(const te::ListType& l) const {
      return "[" + type_text(*l.element) + "]";
    }
    std::string operator()(const te::MapType& m) const {
      return "{" + type_text(*m.key) + ": " + type_text(*m.value) + "}";
    }
    // The mark goes after the whole inner text, so "[String]?" is a list that may be null, while a
    // list of nullable strings would read "[String?]".
    std::string operator()(const te::NullableType& n) const { return type_text(*n.inner) + "?"; }
    // Records and enumerations defined in place get a prefix that references lack. A field that
    // held the definition of Theme instead of a reference to it would read "enum Theme" and not
    // match the "Theme" in the tables below.
    std::string operator()(const te::RecordType& r) const {
      return "record " + std::string(r.name);
    }
    std::string operator()(const te::EnumerationType& e) const {
      return "enum " + std::string(e.name);
    }
    // Element types are not spelled out, so tuples of different shapes give the same text. The
    // expected tables hold no tuple.
    std::string operator()(const te::TupleType&) const { return "()"; }
    // Stops at the name and does not follow the reference. That is why type_text needs no registry
    // and ends even for a type that refers to itself.
    std::string operator()(const te::ReferenceType& r) const {
      return std::string(r.identity.name);
    }
  };
  return std::visit(Text{}, type.kind);
}

// Looks up an entry by its exported name. A miss is recorded with EXPECT and not ASSERT, since
// gtest's ASSERT macros need a function returning void. The caller then gets an empty static
// entry, which stays valid after the return, so the test goes on to report its other mismatches.
const te::NamedTypeDescription& described(const te::TypeRegistry& registry, std::string_view name) {
  const te::NamedTypeDescription* entry = registry.find_named(name);
  EXPECT_NE(entry, nullptr) << name;
  static const te::NamedTypeDescription kNone{};
  return entry != nullptr ? *entry : kNone;
}

// Same fallback as described(): an entry that is an enumeration or a map fails the test and yields
// an empty list, so a loop over the result simply does nothing. The returned reference points into
// the entry and is good only while the registry holding it lives.
const std::vector<te::FieldDescription>& fields_of(const te::NamedTypeDescription& entry) {
  static const std::vector<te::FieldDescription> kNone;
  const auto* record = std::get_if<te::RecordType>(&entry.description.kind);
  EXPECT_NE(record, nullptr) << entry.name;
  return record != nullptr ? record->fields : kNone;
}

// The named types in the order a walk over the fields first meets them: the order they were
// entered in.
void walk(const te::TypeRegistry& registry, const te::TypeDescription& type,
          std::vector<std::string>& met) {
  // Depth first, with the result gathered in `met` across all the recursive calls. Primitives,
  // enumerations and tuples match none of the branches and add no name, so an enumeration shows up
  // only through the reference that led to it.
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, te::ListType>) {
          walk(registry, *kind.element, met);
        } else if constexpr (std::is_same_v<K, te::MapType>) {
          walk(registry, *kind.key, met);
          walk(registry, *kind.value, met);
        } else if constexpr (std::is_same_v<K, te::NullableType>) {
          walk(registry, *kind.inner, met);
        } else if constexpr (std::is_same_v<K, te::RecordType>) {
          // One field's type is walked to its end before the next field starts. So
          // PostProcessApiFormat, met inside PostProcessProvider, comes before SecretMap, which
          // belongs to the next field of AppSettings.
          for (const auto& f : kind.fields) walk(registry, *f.type, met);
        } else if constexpr (std::is_same_v<K, te::ReferenceType>) {
          const std::string name(kind.identity.name);
          // Besides keeping names single, this check ends the walk for types that refer to
          // themselves. It works only because the name is pushed before the walk goes into the
          // entry's description.
          if (std::find(met.begin(), met.end(), name) != met.end()) return;
          met.push_back(name);
          const te::NamedTypeDescription* entry = registry.find(kind.identity);
          // ASSERT leaves just this lambda, which returns void. The failure is recorded and the
          // callers up the recursion carry on with their remaining fields.
          ASSERT_NE(entry, nullptr) << name;
          walk(registry, entry->description, met);
        }
      },
      type.kind);
}

// One row of the table below: the stored key and the text type_text must give for its type.
struct Expected {
  std::string_view key;
  std::string_view type;
};

// Rows are matched to the described fields by index, so order counts: a field inserted in the
// middle of AppSettings needs its row at the same place. "?" marks a value that may be null, which
// is separate from the key being allowed to be absent. A bare name such as "SecretMap" is a
// reference, while post_process_models is a map written in place.
constexpr Expected kAppSettingsFields[] = {
    {"settings_schema_version", "u32"},
    {"bindings", "{String: ShortcutBinding}"},
    {"shortcut_activation", "ShortcutActivation"},
    {"hold_threshold_ms", "u64"},
    {"audio_feedback", "bool"},
    {"audio_feedback_volume", "f32"},
    {"sound_theme", "SoundTheme"},
    {"start_hidden", "bool"},
    {"autostart_enabled", "bool"},
    {"update_checks_enabled", "bool"},
    {"show_whats_new_on_update", "bool"},
    {"whats_new_last_seen_version", "String"},
    {"selected_model", "String"},
    {"onboarding_completed", "bool"},
    {"always_on_microphone", "bool"},
    {"selected_microphone", "String?"},
    {"selected_channel", "u16?"},
    {"clamshell_microphone", "String?"},
    {"selected_output_device", "String?"},
    {"translate_to_english", "bool"},
    {"selected_language", "String"},
    {"spoken_languages", "[String]"},
    {"overlay_position", "OverlayPosition"},
    {"debug_mode", "bool"},
    {"log_level", "LogLevel"},
    {"custom_words", "[String]"},
    {"model_unload_timeout", "ModelUnloadTimeout"},
    {"word_correction_threshold", "f64"},
    {"history_limit", "usize"},
    {"recording_retention_period", "RecordingRetentionPeriod"},
    {"paste_method", "PasteMethod"},
    {"clipboard_handling", "ClipboardHandling"},
    {"auto_submit", "bool"},
    {"auto_submit_key", "AutoSubmitKey"},
    {"post_process_enabled", "bool"},
    {"post_process_provider_id", "String"},
    {"post_process_providers", "[PostProcessProvider]"},
    {"post_process_api_keys", "SecretMap"},
    {"post_process_models", "{String: String}"},
    {"post_process_prompts", "[LLMPrompt]"},
    {"post_process_selected_prompt_id", "String?"},
    {"mute_while_recording", "bool"},
    {"append_trailing_space", "bool"},
    {"app_language", "String"},
    {"theme", "Theme"},
    {"experimental_enabled", "bool"},
    {"lazy_stream_close", "bool"},
    {"airpods_mode", "bool"},
    {"keyboard_implementation", "KeyboardImplementation"},
    {"show_tray_icon", "bool"},
    {"paste_delay_ms", "u64"},
    {"paste_delay_after_ms", "u64"},
    {"reliable_paste", "bool"},
    {"typing_tool", "TypingTool"},
    {"external_script_path", "String?"},
    {"filler_word_removal_enabled", "bool"},
    {"custom_filler_words", "[String]?"},
    {"chinese_script", "ChineseScript"},
    {"transcribe_accelerator", "TranscribeAcceleratorSetting"},
    {"transcribe_gpu_device", "String?"},
    {"extra_recording_buffer_ms", "u64"},
    {"vad_enabled", "bool"},
    {"vad_backend", "VadBackend"},
    {"long_form_chunking", "bool"},
    {"language_detection", "LanguageDetectionMode"},
    {"language_detection_window_secs", "u32"},
    {"overlay_style", "OverlayStyle"},
};
// A forgotten or surplus row stops the build. The field test also relies on the equality, because
// it indexes this table with the number of described fields after comparing that number only with
// kAppSettingsKeyCount.
static_assert(std::size(kAppSettingsFields) == kAppSettingsKeyCount);

// gtest builds a new fixture object for each test, so each one starts from an empty registry and
// no entries carry over.
class SettingsSchema : public ::testing::Test {
 protected:
  // describe_type does two things: it enters the named types into the registry and returns a
  // reference to AppSettings, not the record itself. The tests reach the record through
  // app_settings().
  void SetUp() override { settings_ref_ = te::describe_type<AppSettings>(registry_); }

  // Follows the reference kept by SetUp back into the registry, so it must not be called before
  // SetUp has run. std::get throws if the description is of any other kind.
  const te::NamedTypeDescription& app_settings() const {
    return *registry_.find(std::get<te::ReferenceType>(settings_ref_.kind).identity);
  }

  te::TypeRegistry registry_;
  te::TypeDescription settings_ref_;
};

TEST_F(SettingsSchema, AppSettingsFieldsInOrderAllOptionalWithTheirTypes) {
  const auto& record = app_settings();
  EXPECT_EQ(record.name, "AppSettings");
  // Looks for a directory name anywhere in the path, so the result does not depend on whether the
  // recorded path is absolute or relative.
  EXPECT_NE(std::string_view(record.location.file).find("settings/"), std::string_view::npos);
  const auto& fields = fields_of(record);
  // ASSERT, since the loop below uses the field count to index kAppSettingsFields and must not run
  // past its end.
  ASSERT_EQ(fields.size(), kAppSettingsKeyCount);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(kAppSettingsFields[i].key);
    EXPECT_EQ(fields[i].name, kAppSettingsFields[i].key);
    EXPECT_EQ(type_text(*fields[i].type), kAppSettingsFields[i].type);
    // Each top-level key may be left out, whatever its type.
    // TheReaderTakesAnySubsetOfKeysAndNullOnlyWhereNullable checks that the reader agrees.
    EXPECT_TRUE(fields[i].optional);
  }
}

TEST_F(SettingsSchema, DocTexts) {
  // The text is split at the first newline: the first line is checked only for its leading space,
  // the remainder word for word. If there were no newline, find would give npos, the first line
  // would be the whole text and the comparison with the remainder would fail.
  const std::string_view doc_line_one =
      app_settings().docs.substr(0, app_settings().docs.find('\n'));
  EXPECT_THAT(std::string(doc_line_one), ::testing::StartsWith(" "));
  EXPECT_EQ(app_settings().docs.substr(doc_line_one.size()),
            "\n"
            " guarantees every field — including ones added in the future — falls back to\n"
            " its `get_default_settings()` value when missing from a stored settings\n"
            " object, so a partial store can never fail the whole load (#1619).\n"
            " Field-level defaults below take precedence where present.");

  // Checked in both directions: a listed field without a doc text fails, and so does a documented
  // field that is not listed. Adding a doc comment to a setting therefore means adding its key
  // here.
  const std::set<std::string_view> documented{"settings_schema_version",
                                              "bindings",
                                              "shortcut_activation",
                                              "hold_threshold_ms",
                                              "whats_new_last_seen_version",
                                              "selected_channel",
                                              "spoken_languages",
                                              "airpods_mode",
                                              "reliable_paste",
                                              "chinese_script",
                                              "transcribe_gpu_device",
                                              "vad_backend",
                                              "long_form_chunking",
                                              "language_detection_window_secs",
                                              "overlay_style"};
  // Collects the texts by key so that the five below can be compared in full. A key that was not
  // described would be created by operator[] with an empty text and fail its comparison.
  std::map<std::string_view, std::string_view> docs;
  for (const auto& f : fields_of(app_settings())) {
    EXPECT_EQ(!f.docs.empty(), documented.contains(f.name)) << f.name;
    docs[f.name] = f.docs;
  }
  // Doc texts keep the space that followed the comment marker on each line, are joined with "\n"
  // and have no newline at the end.
  EXPECT_EQ(docs["settings_schema_version"],
            " Internal settings schema marker for one-time migrations. Fresh installs\n"
            " start at the current version; existing stores missing this key are\n"
            " treated as version 0 and migrated forward.");
  EXPECT_EQ(docs["whats_new_last_seen_version"],
            " The app version whose What's New the user has already seen. Fresh installs\n"
            " default to the current version (nothing is \"new\" to them). Existing users\n"
            " upgrading from before this key existed are blanked by the migration so they\n"
            " see the current release's notes — see `apply_settings_migrations`.");
  EXPECT_EQ(docs["spoken_languages"],
            " Every language the person dictates in (codes, e.g. [\"en\", \"zh\"]),\n"
            " picked during onboarding. Empty until then.");
  EXPECT_EQ(docs["vad_backend"],
            " Experimental detector implementation. Silero remains the stable default.");
  EXPECT_EQ(docs["overlay_style"],
            " Which recording overlay to show: None / Minimal / Live. Streaming mode is\n"
            " not gated on this — that follows model capability. Migrated from the old\n"
            " `overlay_position` (position `none` → style `None`).");
}

TEST_F(SettingsSchema, TheWalkReachesTheNamedTypesInItsFixedOrder) {
  std::vector<std::string> met;
  walk(registry_, settings_ref_, met);
  // The order follows from kAppSettingsFields: the starting reference gives AppSettings, the map
  // value of `bindings` gives ShortcutBinding, and so on down the fields. Moving a field that is
  // the first to use a named type moves that name here too.
  const std::vector<std::string> expected{
      "AppSettings",
      "ShortcutBinding",
      "ShortcutActivation",
      "SoundTheme",
      "OverlayPosition",
      "LogLevel",
      "ModelUnloadTimeout",
      "RecordingRetentionPeriod",
      "PasteMethod",
      "ClipboardHandling",
      "AutoSubmitKey",
      "PostProcessProvider",
      "PostProcessApiFormat",
      "SecretMap",
      "LLMPrompt",
      "Theme",
      "KeyboardImplementation",
      "TypingTool",
      "ChineseScript",
      "TranscribeAcceleratorSetting",
      "VadBackend",
      "LanguageDetectionMode",
      "OverlayStyle",
  };
  // Compares length and order as well as names. `met` holds a name once and each one was found in
  // the registry, so when the registry's size below matches too, there is no room for an entry
  // that the walk cannot reach.
  EXPECT_THAT(met, ElementsAreArray(expected));
  // Nothing else is entered, and each type once.
  EXPECT_EQ(registry_.size(), expected.size());
  EXPECT_EQ(registry_.placeholders(), 0u);
  for (const auto* entry : registry_.entries()) {
    SCOPED_TRACE(entry->name);
    EXPECT_NE(std::string_view(entry->location.file).find("settings/"), std::string_view::npos);
  }
}

TEST_F(SettingsSchema, RecordsAndTheNamedMapReachedFromAppSettings) {
  // `optional` names the fields whose key may be missing; an empty set means that all are
  // required, as for ShortcutBinding and LLMPrompt.
  const struct {
    std::string_view record;
    std::vector<std::pair<std::string_view, std::string_view>> fields;  // name, type
    std::set<std::string_view> optional;
  } records[] = {
      {"ShortcutBinding",
       {{"id", "String"},
        {"name", "String"},
        {"description", "String"},
        {"default_binding", "String"},
        {"current_binding", "String"}},
       {}},
      {"LLMPrompt", {{"id", "String"}, {"name", "String"}, {"prompt", "String"}}, {}},
      {"PostProcessProvider",
       {{"id", "String"},
        {"label", "String"},
        {"base_url", "String"},
        {"allow_base_url_edit", "bool"},
        {"models_endpoint", "String?"},
        {"supports_structured_output", "bool"},
        {"api_format", "PostProcessApiFormat"}},
       {"allow_base_url_edit", "models_endpoint", "supports_structured_output", "api_format"}},
  };
  for (const auto& r : records) {
    SCOPED_TRACE(r.record);
    const auto& entry = described(registry_, r.record);
    EXPECT_EQ(entry.docs, "");
    const auto& fields = fields_of(entry);
    ASSERT_EQ(fields.size(), r.fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(fields[i].name, r.fields[i].first);
      EXPECT_EQ(type_text(*fields[i].type), r.fields[i].second);
      // Optional and nullable are independent. models_endpoint is both, so its key may be absent
      // or its value null, whereas api_format may be absent but its type is not nullable.
      EXPECT_EQ(fields[i].optional, r.optional.contains(fields[i].name)) << fields[i].name;
      EXPECT_EQ(fields[i].docs, "");
    }
  }

  // SecretMap has an entry of its own, but the entry's description is a map and not a record, so
  // fields_of() would fail on it. type_text on the description shows that the export presents the
  // keys as plain strings.
  const auto& secrets = described(registry_, "SecretMap");
  EXPECT_EQ(secrets.docs, "");
  EXPECT_EQ(type_text(secrets.description), "{String: String}");
}

// Rows may stop after `values`, since the last two members have defaults. A row that needs
// value_docs must still fill in `docs`, if only with "", as KeyboardImplementation does.
struct ExpectedEnum {
  std::string_view name;
  std::vector<std::string_view> values;
  std::string_view docs = {};
  std::vector<std::string_view> value_docs = {};  // empty: none has one
};

TEST_F(SettingsSchema, EnumerationsValuesAndDocs) {
  // The values are the strings as exported, in the order of the description and not sorted:
  // "sec15" comes last in ModelUnloadTimeout, after "hour1". A reordered or renamed value fails
  // here.
  const ExpectedEnum enums[] = {
      {"ShortcutActivation",
       {"toggle", "push_to_talk", "hold_or_toggle"},
       " How the transcribe shortcut's key events drive a recording.",
       {" Press to start, press again to stop.", " Hold to record, release to stop.",
        " Hold to record and release to stop, or tap to keep recording until the\n"
        " next press. Which one it was is decided by how long the key was held\n"
        " (`hold_threshold_ms`)."}},
      {"SoundTheme", {"marimba", "pop", "custom"}},
      {"OverlayPosition", {"top", "bottom"}},
      {"LogLevel", {"trace", "debug", "info", "warn", "error"}},
      {"ModelUnloadTimeout",
       {"never", "immediately", "min2", "min5", "min10", "min15", "hour1", "sec15"}},
      {"RecordingRetentionPeriod", {"never", "preserve_limit", "days3", "weeks2", "months3"}},
      {"PasteMethod",
       {"ctrl_v", "direct", "none", "shift_insert", "ctrl_shift_v", "external_script"}},
      {"ClipboardHandling", {"dont_modify", "copy_to_clipboard"}},
      {"AutoSubmitKey", {"enter", "ctrl_enter", "cmd_enter"}},
      {"Theme",
       {"system", "light", "dark"},
       " UI appearance mode. `System` follows the OS `prefers-color-scheme`; `Light`\n"
       " and `Dark` force one of the two palettes Noru already ships."},
      {"KeyboardImplementation",
       {"tauri", "zalto_keys", "none"},
       "",
       {"", "",
        " No built-in global shortcuts; trigger Noru via CLI flags or signals\n"
        " (e.g. from a Wayland compositor keybinding)."}},
      {"TypingTool", {"auto", "wtype", "kwtype", "dotool", "ydotool", "xdotool"}},
      {"ChineseScript",
       {"as_transcribed", "simplified", "traditional_tw", "traditional_hk"},
       " Script applied to Mandarin and Cantonese output. Traditional carries its region\n"
       " (Taiwan vs Hong Kong forms, e.g. 裡/裏) rather than guessing it.",
       {" Keep whatever script the model produced.", "",
        " Traditional, Taiwan forms. Also reads legacy `traditional` (migrated on load).",
        " Traditional, in Hong Kong's standard forms."}},
      {"TranscribeAcceleratorSetting", {"auto", "cpu", "gpu"}},
      {"VadBackend", {"silero", "earshot"}},
      {"LanguageDetectionMode",
       {"when_needed", "always"},
       " When Noru's spoken-language detector picks the language for Auto.",
       {" Only for models that can't detect the language themselves.",
        " For every model except streaming ones, restricted to the languages\n"
        " the person speaks."}},
      {"PostProcessApiFormat",
       {"openai", "anthropic"},
       " Request format a post-processing endpoint speaks. Built-in providers have a\n"
       " fixed format; only the custom provider lets the user change it.",
       {" OpenAI-compatible Chat Completions (`/chat/completions`)",
        " Anthropic Messages (`/messages`)"}},
      {"OverlayStyle",
       {"none", "minimal", "live"},
       " Which recording overlay to display. `Minimal` and `Live` share one base\n"
       " (the pill); `Live` grows into the panel that shows live transcription text.\n"
       " `None` hides the overlay entirely. Decoupled from whether the model runs in\n"
       " streaming mode (that is driven purely by model capability)."},
  };
  // Guards the table against a lost row, which the loop could not notice. The 18 enumerations, the
  // three records of the test above, SecretMap and AppSettings add up to the 23 names the walk
  // expects.
  ASSERT_EQ(std::size(enums), 18u);
  for (const auto& e : enums) {
    SCOPED_TRACE(e.name);
    const auto& entry = described(registry_, e.name);
    EXPECT_EQ(entry.docs, e.docs);
    const auto* enumeration = std::get_if<te::EnumerationType>(&entry.description.kind);
    ASSERT_NE(enumeration, nullptr);
    EXPECT_EQ(enumeration->tag, "");  // externally tagged: each value a bare string
    std::vector<std::string_view> values, value_docs;
    for (const auto& v : enumeration->variants) {
      // No value carries data of its own. Together with the empty tag this is what lets a setting
      // be stored as a plain string such as "dark".
      EXPECT_FALSE(v.fields.has_value()) << v.name;
      values.push_back(v.name);
      value_docs.push_back(v.docs);
    }
    EXPECT_THAT(values, ElementsAreArray(e.values));
    // An empty value_docs stands for one empty text per value: LogLevel has five values, so five
    // empty strings are expected. A list that is given must have an entry for each value, with ""
    // for those without a text.
    EXPECT_THAT(value_docs, ElementsAreArray(e.value_docs.empty()
                                                 ? std::vector<std::string_view>(e.values.size())
                                                 : e.value_docs));
  }
}

// The reader takes what the description allows and refuses what it does not.
Status read_settings_text(std::string_view text) {
  // Only success or the error matters to the callers, so the record that was read is dropped.
  auto got = json::read_from_text(text, read_app_settings);
  if (!got) return tl::unexpected(std::move(got.error()));
  return {};
}

template <class T>
Status read_record_text(std::string_view text) {
  // read_value fills an object that already exists, while read_from_text is given a function that
  // returns its result. The lambda bridges the two, which requires T to be default constructible,
  // and map() then discards the record so that only the status is left.
  return json::read_from_text(text,
                              [](json::Source& in) -> Result<T> {
                                T record;
                                NORU_TRY(json::read_value(in, record));
                                return record;
                              })
      .map([](const T&) {});
}

TEST_F(SettingsSchema, TheReaderTakesAnySubsetOfKeysAndNullOnlyWhereNullable) {
  EXPECT_TRUE(read_settings_text("{}"));
  // The serialized defaults serve as the complete object. Each described key has to be in it,
  // because `full` is const and nlohmann's operator[] must not be used on a const object with an
  // absent key.
  const nlohmann::json full = json::parse(serialize_app_settings(get_default_settings())).value();
  for (const auto& f : fields_of(app_settings())) {
    SCOPED_TRACE(f.name);
    const std::string key(f.name);
    nlohmann::json without = full;
    without.erase(key);
    // Three probes per key: everything except it, it alone, and it alone with null. The first two
    // must succeed for each field.
    EXPECT_TRUE(read_settings_text(json::to_text(without)));
    EXPECT_TRUE(read_settings_text(json::to_text(nlohmann::json{{key, full[key]}})));
    // The expected outcome comes from the description, so export and reader are held against each
    // other: null must be taken for selected_microphone ("String?") and refused for theme
    // ("Theme").
    const bool nullable = std::holds_alternative<te::NullableType>(f.type->kind);
    EXPECT_EQ(read_settings_text(json::to_text(nlohmann::json{{key, nullptr}})).has_value(),
              nullable);
  }
  // For this nullable list, an empty list is accepted as well as null.
  EXPECT_TRUE(read_settings_text(R"({"custom_filler_words":[]})"));
  EXPECT_TRUE(read_settings_text(R"({"custom_filler_words":["um","uh"]})"));
}

TEST_F(SettingsSchema, NestedRecordsRequireExactlyTheirRequiredFields) {
  // Removes one field at a time and lets the description say whether the reader should mind.
  // Without `id`, a ShortcutBinding must fail with "missing field `id`"; without `api_format`, a
  // PostProcessProvider must still be read.
  const auto check = [&](std::string_view name, const nlohmann::json& full, auto read) {
    SCOPED_TRACE(name);
    for (const auto& f : fields_of(described(registry_, name))) {
      SCOPED_TRACE(f.name);
      nlohmann::json without = full;
      // Makes sure the field was there to remove. Had the writer left it out, the text would be
      // unchanged and the probe would prove nothing about a missing field.
      ASSERT_EQ(without.erase(std::string(f.name)), 1u);
      auto got = read(json::to_text(without));
      EXPECT_EQ(got.has_value(), f.optional);
      if (!got) {
        // Only the beginning is compared, so the message may go on after the field name.
        EXPECT_THAT(got.error().message,
                    ::testing::StartsWith(fmt::format("missing field `{}`", f.name)));
      }
    }
  };
  // Builds the sample through the project's own writer, so the field names and value forms are the
  // ones it really produces.
  const auto as_json = [](const auto& record) {
    return json::parse(
               json::write_to_text([&](json::Sink& out) { json::write_value(out, record); }))
        .value();
  };
  check("ShortcutBinding", as_json(ShortcutBinding{"a", "A", "Does a.", "ctrl+a", "ctrl+b"}),
        read_record_text<ShortcutBinding>);
  check("LLMPrompt", as_json(LLMPrompt{"p", "P", "Fix ${output}"}), read_record_text<LLMPrompt>);
  check("PostProcessProvider",
        as_json(PostProcessProvider{"p", "P", "http://127.0.0.1:1/v1", true, "/models", true,
                                    PostProcessApiFormat::Anthropic}),
        read_record_text<PostProcessProvider>);
  // The loop drops a single field each time; this leaves out all four optional ones together.
  EXPECT_TRUE(read_record_text<PostProcessProvider>(R"({"id":"p","label":"P","base_url":"u"})"));
}

}  // namespace
}  // namespace noru
