#include "settings/reading.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <utility>

#include "app/version.h"
#include "core/unicode/unicode.h"
#include "core/utf/ascii.h"
#include "settings/api_keys.h"
#include "settings/fields.h"

namespace noru {
namespace {

using json::Kind;
using json::Source;

constexpr std::string_view kExpectedLogLevel = "a string or integer representing log level";
constexpr std::string_view kFewerElements = "fewer elements in array";

template <class T>
Status fail_from(Result<T>& result) {
  return tl::unexpected(std::move(result.error()));
}

// ---- Records ----

// One field of a settings record. `absent` sets the field when the value lacks it and its
// default is not what the record was constructed with.
template <class T>
struct Member {
  std::string_view name;
  Status (*read)(Source& in, T& record);
  bool required = false;
  void (*absent)(T& record) = nullptr;
};

// A record's fields in declaration order (the positional form) with their names sorted (the
// lookup of an object's members).
template <class T, std::size_t N>
struct Record {
  std::string_view type;  // "struct LLMPrompt"
  std::array<Member<T>, N> members;
  std::array<std::uint8_t, N> by_name{};

  constexpr Record(std::string_view record_type, std::array<Member<T>, N> fields)
      : type(record_type), members(fields) {
    static_assert(N <= 255);
    for (std::size_t i = 0; i < N; ++i) {
      std::size_t j = i;
      for (; j > 0 && members[by_name[j - 1]].name > members[i].name; --j)
        by_name[j] = by_name[j - 1];
      by_name[j] = static_cast<std::uint8_t>(i);
    }
  }

  std::optional<std::size_t> find(std::string_view name) const {
    std::size_t low = 0, high = N;
    while (low < high) {
      const std::size_t mid = (low + high) / 2;
      const std::string_view at = members[by_name[mid]].name;
      if (at == name) return by_name[mid];
      if (at < name) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return std::nullopt;
  }
};

enum class Forms { ObjectOnly, ObjectOrArray };

// The settings rules for a record, which differ from `json::read_record` in the text of an
// over-long array: it names the whole length, and the surplus is read past to count it.
template <class T, std::size_t N>
Status read_record(Source& in, const Record<T, N>& shape, T& record,
                   Forms forms = Forms::ObjectOrArray) {
  auto kind = in.peek();
  if (!kind) return fail_from(kind);
  std::bitset<N> seen;

  if (*kind == Kind::Object) {
    if (auto st = in.begin_object(); !st) return st;
    for (;;) {
      auto key = in.next_key();
      if (!key) return fail_from(key);
      if (!*key) break;
      const auto i = shape.find(**key);
      if (!i) {
        if (auto st = in.skip(); !st) return st;
        continue;
      }
      if (seen[*i]) return tl::unexpected(in.error(json::duplicate_field(shape.members[*i].name)));
      seen.set(*i);
      if (auto st = shape.members[*i].read(in, record); !st) return st;
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && shape.members[i].required) {
        return tl::unexpected(in.error(json::missing_field(shape.members[i].name)));
      }
    }
  } else if (*kind == Kind::Array && forms == Forms::ObjectOrArray) {
    if (auto st = in.begin_array(); !st) return st;
    std::size_t length = 0;
    for (; length < N; ++length) {
      auto more = in.next_element();
      if (!more) return fail_from(more);
      if (!*more) break;
      if (auto st = shape.members[length].read(in, record); !st) return st;
      seen.set(length);
    }
    for (std::size_t i = length; i < N; ++i) {
      if (shape.members[i].required) {
        return tl::unexpected(
            in.error(json::invalid_length(i, fmt::format("{} with {} elements", shape.type, N))));
      }
    }
    if (length == N) {
      std::size_t surplus = 0;
      for (;;) {
        auto more = in.next_element();
        if (!more) return fail_from(more);
        if (!*more) break;
        if (auto st = in.skip(); !st) return st;
        ++surplus;
      }
      if (surplus > 0)
        return tl::unexpected(in.error(json::invalid_length(N + surplus, kFewerElements)));
    }
  } else {
    return tl::unexpected(in.invalid_type(shape.type));
  }

  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i] && shape.members[i].absent) shape.members[i].absent(record);
  }
  return {};
}

template <class M>
struct ClassOf;
template <class C, class V>
struct ClassOf<V C::*> {
  using type = C;
};

// A member read by `Read(Source&) -> Result<V>`.
template <auto Field, auto Read>
Status read_into(Source& in, typename ClassOf<decltype(Field)>::type& record) {
  auto value = Read(in);
  if (!value) return fail_from(value);
  record.*Field = std::move(*value);
  return {};
}

// ---- Values by kind ----

Result<bool> boolean(Source& in) { return json::read_bool(in); }
Result<std::uint32_t> u32(Source& in) { return json::read_u32(in); }
Result<std::uint64_t> u64(Source& in) { return json::read_u64(in); }
Result<std::uint64_t> usize(Source& in) { return json::read_usize(in); }
Result<float> f32(Source& in) { return json::read_f32(in); }
Result<double> f64(Source& in) { return json::read_f64(in); }
Result<std::string> text(Source& in) { return json::read_string(in); }

template <auto Read>
auto nullable(Source& in) -> Result<std::optional<typename decltype(Read(in))::value_type>> {
  auto is_null = json::skip_null(in);
  if (!is_null) return tl::unexpected(std::move(is_null.error()));
  if (*is_null) return std::nullopt;
  auto value = Read(in);
  if (!value) return tl::unexpected(std::move(value.error()));
  return std::move(*value);
}

Result<std::vector<std::string>> text_list(Source& in) {
  std::vector<std::string> list;
  auto st = json::read_value(in, list);
  if (!st) return tl::unexpected(std::move(st.error()));
  return list;
}

Result<std::map<std::string, std::string>> text_map(Source& in) {
  std::map<std::string, std::string> map;
  auto st = json::read_value(in, map);
  if (!st) return tl::unexpected(std::move(st.error()));
  return map;
}

// NOTE: a stored key never reaches a message: a string where the map belongs is described
// as "[REDACTED]" (member names and non-string values carry no key).
}  // namespace

Result<SecretMap> read_api_keys(Source& in) {
  auto kind = in.peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  if (*kind == Kind::String) {
    if (auto taken = in.take_string(); !taken) return tl::unexpected(std::move(taken.error()));
    return tl::unexpected(in.error(json::invalid_type(json::found_string("[REDACTED]"), "a map")));
  }
  SecretMap keys;
  auto st = json::read_map(in, [&](std::string provider) -> Status {
    auto stored = json::read_str(in);
    if (!stored) return fail_from(stored);
    keys.insert_or_assign(std::move(provider), unprotect_api_key(*stored));
    return {};
  });
  if (!st) return tl::unexpected(std::move(st.error()));
  return keys;
}

namespace {

// ---- Nested records ----

constexpr Record<ShortcutBinding, 5> kBinding{
    "struct ShortcutBinding",
    {{
        {"id", &read_into<&ShortcutBinding::id, text>, true},
        {"name", &read_into<&ShortcutBinding::name, text>, true},
        {"description", &read_into<&ShortcutBinding::description, text>, true},
        {"default_binding", &read_into<&ShortcutBinding::default_binding, text>, true},
        {"current_binding", &read_into<&ShortcutBinding::current_binding, text>, true},
    }}};

constexpr Record<PostProcessProvider, 7> kProvider{
    "struct PostProcessProvider",
    {{
        {"id", &read_into<&PostProcessProvider::id, text>, true},
        {"label", &read_into<&PostProcessProvider::label, text>, true},
        {"base_url", &read_into<&PostProcessProvider::base_url, text>, true},
        {"allow_base_url_edit", &read_into<&PostProcessProvider::allow_base_url_edit, boolean>},
        {"models_endpoint", &read_into<&PostProcessProvider::models_endpoint, nullable<text>>},
        {"supports_structured_output",
         &read_into<&PostProcessProvider::supports_structured_output, boolean>},
        {"api_format",
         &read_into<&PostProcessProvider::api_format, read_enum_setting<PostProcessApiFormat>>},
    }}};

constexpr Record<LLMPrompt, 3> kPrompt{"struct LLMPrompt",
                                       {{
                                           {"id", &read_into<&LLMPrompt::id, text>, true},
                                           {"name", &read_into<&LLMPrompt::name, text>, true},
                                           {"prompt", &read_into<&LLMPrompt::prompt, text>, true},
                                       }}};

template <class T, std::size_t N>
Result<std::vector<T>> read_record_list(Source& in, const Record<T, N>& shape) {
  std::vector<T> list;
  auto st =
      json::read_list(in, [&]() -> Status { return read_record(in, shape, list.emplace_back()); });
  if (!st) return tl::unexpected(std::move(st.error()));
  return list;
}

// ---- The record ----

// The application's version, which a record without `whats_new_last_seen_version` takes.
}  // namespace

void settings_fields::absent_version(AppSettings& s) {
  s.whats_new_last_seen_version = kAppVersion;
}

namespace {
using settings_fields::absent_version;

#define NORU_KEY(member, read) \
  Member<AppSettings> { #member, &read_into < &AppSettings::member, read> }
#define NORU_BUILT_KEY(member, read, build)                   \
  Member<AppSettings> {                                       \
#member, &read_into < &AppSettings::member, read>, false, \
        [](AppSettings & s) { s.member = build(); }           \
  }

// Every key in declaration order. `AppSettings{}` already holds the constant defaults and the
// empty `bindings` and `AsTranscribed` script that an absent key reads as; the rest are built.
constexpr Record<AppSettings, kAppSettingsKeyCount> kSettings{
    "struct AppSettings",
    {{
        NORU_KEY(settings_schema_version, u32),
        NORU_KEY(bindings, read_bindings),
        NORU_KEY(shortcut_activation, read_enum_setting<ShortcutActivation>),
        NORU_KEY(hold_threshold_ms, u64),
        NORU_KEY(audio_feedback, boolean),
        NORU_KEY(audio_feedback_volume, f32),
        NORU_KEY(sound_theme, read_enum_setting<SoundTheme>),
        NORU_KEY(start_hidden, boolean),
        NORU_KEY(autostart_enabled, boolean),
        NORU_KEY(update_checks_enabled, boolean),
        NORU_KEY(show_whats_new_on_update, boolean),
        Member<AppSettings>{"whats_new_last_seen_version",
                            &read_into<&AppSettings::whats_new_last_seen_version, text>, false,
                            absent_version},
        NORU_KEY(selected_model, text),
        NORU_KEY(onboarding_completed, boolean),
        NORU_KEY(always_on_microphone, boolean),
        NORU_KEY(selected_microphone, nullable<text>),
        NORU_KEY(selected_channel, nullable<json::read_u16>),
        NORU_KEY(clamshell_microphone, nullable<text>),
        NORU_KEY(selected_output_device, nullable<text>),
        NORU_KEY(translate_to_english, boolean),
        NORU_BUILT_KEY(selected_language, text, default_selected_language),
        NORU_KEY(spoken_languages, text_list),
        NORU_KEY(overlay_position, read_enum_setting<OverlayPosition>),
        NORU_KEY(debug_mode, boolean),
        NORU_KEY(log_level, read_log_level),
        NORU_KEY(custom_words, text_list),
        NORU_KEY(model_unload_timeout, read_enum_setting<ModelUnloadTimeout>),
        NORU_KEY(word_correction_threshold, f64),
        NORU_KEY(history_limit, usize),
        NORU_KEY(recording_retention_period, read_enum_setting<RecordingRetentionPeriod>),
        NORU_KEY(paste_method, read_enum_setting<PasteMethod>),
        NORU_KEY(clipboard_handling, read_enum_setting<ClipboardHandling>),
        NORU_KEY(auto_submit, boolean),
        NORU_KEY(auto_submit_key, read_enum_setting<AutoSubmitKey>),
        NORU_KEY(post_process_enabled, boolean),
        NORU_BUILT_KEY(post_process_provider_id, text, default_post_process_provider_id),
        NORU_BUILT_KEY(post_process_providers, read_post_process_providers,
                       default_post_process_providers),
        NORU_BUILT_KEY(post_process_api_keys, read_api_keys, default_post_process_api_keys),
        NORU_BUILT_KEY(post_process_models, text_map, default_post_process_models),
        NORU_BUILT_KEY(post_process_prompts, read_post_process_prompts,
                       default_post_process_prompts),
        NORU_KEY(post_process_selected_prompt_id, nullable<text>),
        NORU_KEY(mute_while_recording, boolean),
        NORU_KEY(append_trailing_space, boolean),
        NORU_BUILT_KEY(app_language, text, default_app_language),
        NORU_KEY(theme, read_enum_setting<Theme>),
        NORU_KEY(experimental_enabled, boolean),
        NORU_KEY(lazy_stream_close, boolean),
        NORU_KEY(airpods_mode, boolean),
        NORU_KEY(keyboard_implementation, read_enum_setting<KeyboardImplementation>),
        NORU_KEY(show_tray_icon, boolean),
        NORU_KEY(paste_delay_ms, u64),
        NORU_KEY(paste_delay_after_ms, u64),
        NORU_KEY(reliable_paste, boolean),
        NORU_KEY(typing_tool, read_enum_setting<TypingTool>),
        NORU_KEY(external_script_path, nullable<text>),
        NORU_KEY(filler_word_removal_enabled, boolean),
        NORU_KEY(custom_filler_words, nullable<text_list>),
        NORU_KEY(chinese_script, read_enum_setting<ChineseScript>),
        NORU_KEY(transcribe_accelerator, read_enum_setting<TranscribeAcceleratorSetting>),
        NORU_KEY(transcribe_gpu_device, read_gpu_device_setting),
        NORU_KEY(extra_recording_buffer_ms, u64),
        NORU_KEY(vad_enabled, boolean),
        NORU_KEY(vad_backend, read_enum_setting<VadBackend>),
        NORU_KEY(long_form_chunking, boolean),
        NORU_KEY(language_detection, read_enum_setting<LanguageDetectionMode>),
        NORU_KEY(language_detection_window_secs, u32),
        NORU_KEY(overlay_style, read_enum_setting<OverlayStyle>),
    }}};

#undef NORU_KEY
#undef NORU_BUILT_KEY

Result<AppSettings> read_settings(Source& in, Forms forms) {
  AppSettings settings;
  if (auto st = read_record(in, kSettings, settings, forms); !st)
    return tl::unexpected(std::move(st.error()));
  return settings;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool equals_ascii_lowered(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (utf::to_ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace

// ---- Enumerations ----

namespace detail {

Result<std::size_t> match_enum_name(std::string_view text,
                                    std::span<const std::string_view> names) {
  if (auto index = json::variant_index(text, names)) return *index;
  return fail(ErrorKind::InvalidInput, json::unknown_variant(text, names));
}

// The checks go in the order of the document rules: the member count, then the name, then
// the value. The name is looked up before the value is taken, since taking it ends the view.
Result<std::size_t> read_enum_index(Source& in, std::span<const std::string_view> names) {
  auto kind = in.peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));

  if (*kind == Kind::String) {
    auto name = in.take_string();
    if (!name) return tl::unexpected(std::move(name.error()));
    if (auto index = json::variant_index(*name, names)) return *index;
    return tl::unexpected(in.error(json::unknown_variant(*name, names)));
  }

  if (*kind != Kind::Object) return tl::unexpected(in.invalid_type("string or map"));
  constexpr std::string_view kSingleKey = "map with a single key";
  if (auto st = in.begin_object(); !st) return tl::unexpected(std::move(st.error()));
  auto key = in.next_key();
  if (!key) return tl::unexpected(std::move(key.error()));
  if (!*key) return tl::unexpected(in.error(json::invalid_value(json::kFoundMap, kSingleKey)));

  const auto index = json::variant_index(**key, names);
  std::string unknown;  // the error path only
  if (!index) unknown.assign(**key);

  std::optional<Error> not_unit;
  auto value_kind = in.peek();
  if (!value_kind) return tl::unexpected(std::move(value_kind.error()));
  if (*value_kind == Kind::Null) {
    if (auto st = in.take_null(); !st) return tl::unexpected(std::move(st.error()));
  } else if (*value_kind == Kind::Object || *value_kind == Kind::Array) {
    // Described here: a source's invalid_type may or may not step over a container.
    const auto found = *value_kind == Kind::Object ? json::kFoundMap : json::kFoundSequence;
    not_unit = in.error(json::invalid_type(found, "unit"));
    if (auto st = in.skip(); !st) return tl::unexpected(std::move(st.error()));
  } else {
    not_unit = in.invalid_type("unit");  // consumes the scalar it describes
  }

  auto second = in.next_key();
  if (!second) return tl::unexpected(std::move(second.error()));
  if (*second) return tl::unexpected(in.error(json::invalid_value(json::kFoundMap, kSingleKey)));
  if (!index) return tl::unexpected(in.error(json::unknown_variant(unknown, names)));
  if (not_unit) return tl::unexpected(std::move(*not_unit));
  return *index;
}

}  // namespace detail

Result<LogLevel> parse_log_level(std::string_view text) {
  constexpr auto& kNames = EnumInfo<LogLevel>::texts;
  if (is_ascii(text)) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (equals_ascii_lowered(text, kNames[i])) return static_cast<LogLevel>(i);
    }
  } else if (auto level = from_text<LogLevel>(unicode::to_lower(text))) {
    return *level;
  }
  return fail(ErrorKind::InvalidInput, json::unknown_variant(text, kNames));
}

Result<ModelUnloadTimeout> parse_model_unload_timeout(std::string_view text) {
  auto index = detail::match_enum_name(text, EnumInfo<ModelUnloadTimeout>::texts);
  if (!index) return tl::unexpected(std::move(index.error()));
  return static_cast<ModelUnloadTimeout>(*index);
}

Result<ChineseScript> parse_chinese_script(std::string_view text) {
  static constexpr auto kNames = accepted_texts<ChineseScript>();
  auto index = detail::match_enum_name(text, kNames);
  if (!index) return tl::unexpected(std::move(index.error()));
  return EnumInfo<ChineseScript>::accepted[*index].value;
}

// ---- Nested values ----

Result<LogLevel> read_log_level(Source& in) {
  auto kind = in.peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  if (*kind == Kind::String) {
    auto name = in.take_string();
    if (!name) return tl::unexpected(std::move(name.error()));
    auto level = parse_log_level(*name);
    if (!level) return tl::unexpected(in.error(std::move(level.error().message)));
    return *level;
  }
  if (*kind != Kind::Number) return tl::unexpected(in.invalid_type(kExpectedLogLevel));
  auto number = in.take_number();
  if (!number) return tl::unexpected(std::move(number.error()));
  if (number->type != json::Number::Type::Unsigned) {
    return tl::unexpected(
        in.error(json::invalid_type(json::found_number(*number), kExpectedLogLevel)));
  }
  if (number->u < 1 || number->u > 5) {
    return tl::unexpected(in.error(json::invalid_value(json::found_integer(number->u), "1-5")));
  }
  return static_cast<LogLevel>(number->u - 1);
}

Result<std::optional<std::string>> read_gpu_device_setting(Source& in) {
  auto kind = in.peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  switch (*kind) {
    case Kind::Null:
    case Kind::Number:
      // A number is the device index of older versions, which named no device lastingly.
      if (auto st = in.skip(); !st) return tl::unexpected(std::move(st.error()));
      return std::nullopt;
    case Kind::String: {
      auto device = in.take_string();
      if (!device) return tl::unexpected(std::move(device.error()));
      return std::string(*device);
    }
    default:
      return tl::unexpected(in.error("transcribe GPU device must be a string, integer, or null"));
  }
}

Result<std::map<std::string, ShortcutBinding>> read_bindings(Source& in) {
  std::map<std::string, ShortcutBinding> bindings;
  auto st = json::read_map(in, [&](std::string key) -> Status {
    ShortcutBinding binding;
    if (auto read = read_record(in, kBinding, binding); !read) return read;
    bindings.insert_or_assign(std::move(key), std::move(binding));
    return {};
  });
  if (!st) return tl::unexpected(std::move(st.error()));
  return bindings;
}

Result<std::vector<PostProcessProvider>> read_post_process_providers(Source& in) {
  return read_record_list(in, kProvider);
}

Result<std::vector<LLMPrompt>> read_post_process_prompts(Source& in) {
  return read_record_list(in, kPrompt);
}

// ---- The record ----

Result<AppSettings> read_app_settings(Source& in) { return read_settings(in, Forms::ObjectOnly); }

Result<AppSettings> read_settings_value(Source& in) {
  return read_settings(in, Forms::ObjectOrArray);
}

Result<AppSettings> settings_from_json(const nlohmann::json& value) {
  json::DocumentSource source(value);
  return read_settings(source, Forms::ObjectOrArray);
}

}  // namespace noru
