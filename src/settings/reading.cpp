/*
 * Reads stored JSON into the settings record or into one typed setting, and turns names into
 * enumerators. Each reader peeks at the kind of the next value, takes it from the source, and
 * passes the first error up unchanged. Enumeration names are looked up as positions in a name
 * table, which the callers turn into values. The source is a cursor that all readers share, so a
 * reader must consume exactly its own value before it returns successfully.
 */
#include "settings/reading.h"

#include <utility>

#include "app_info/app_info.h"
#include "core/unicode/unicode.h"
#include "core/utf/ascii.h"
#include "settings/api_keys.h"
#include "settings/fields.h"

namespace noru {
namespace {

using json::Kind;
using json::Source;

constexpr std::string_view kExpectedLogLevel = "a string or integer representing log level";

// `arrays`: the positional form is taken besides the object.
Result<AppSettings> read_settings(Source& in, bool arrays) {
  // Starts from the constant defaults, so a member that the read leaves alone still has a defined
  // value.
  AppSettings settings;
  NORU_TRY(json::read_record(in, settings, {.arrays = arrays}));
  return settings;
}

}  // namespace

// ---- Enumerations ----

namespace detail {

// For a bare text with no source behind it: the error is the plain message, without a position.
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
    // The view is used up, for the match and for the message, before anything else is read from
    // the source.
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
  // An empty object ends here: it names no value at all.
  if (!*key) return tl::unexpected(in.error(json::invalid_value(json::kFoundMap, kSingleKey)));

  // Only the position is kept from the key, plus a copy of the text when it is unknown, because
  // the view ends with the next read.
  const auto index = json::variant_index(**key, names);
  std::string unknown;  // the error path only
  if (!index) unknown.assign(**key);

  // A wrong value is only noted here, since a second member or an unknown name has to be reported
  // first. With "nope" as the unknown name, {"nope": 1, "x": null} gives the single-key error,
  // {"nope": 1} the unknown variant, and a known name holding 1 the unit error.
  std::optional<Error> not_unit;
  auto value_kind = in.peek();
  if (!value_kind) return tl::unexpected(std::move(value_kind.error()));
  if (*value_kind == Kind::Null) {
    if (auto st = in.take_null(); !st) return tl::unexpected(std::move(st.error()));
  } else if (*value_kind == Kind::Object || *value_kind == Kind::Array) {
    // Described here: a source's invalid_type may or may not step over a container.
    const auto found = *value_kind == Kind::Object ? json::kFoundMap : json::kFoundSequence;
    // The error is made before the skip, while the source still stands at the value it describes.
    not_unit = in.error(json::invalid_type(found, "unit"));
    if (auto st = in.skip(); !st) return tl::unexpected(std::move(st.error()));
  } else {
    not_unit = in.invalid_type("unit");  // consumes the scalar it describes
  }

  // Reads past the first value to see whether the object closes. Each branch above has consumed
  // that value, which this call depends on.
  auto second = in.next_key();
  if (!second) return tl::unexpected(std::move(second.error()));
  if (*second) return tl::unexpected(in.error(json::invalid_value(json::kFoundMap, kSingleKey)));
  if (!index) return tl::unexpected(in.error(json::unknown_variant(unknown, names)));
  if (not_unit) return tl::unexpected(std::move(*not_unit));
  return *index;
}

}  // namespace detail

// The cast needs `texts` to list the names in enumerator order, starting at zero. ASCII text is
// compared in place without building a string; other text is lower-cased as a whole first. The
// error quotes `text`, not the lower-cased form.
Result<LogLevel> parse_log_level(std::string_view text) {
  constexpr auto& kNames = EnumInfo<LogLevel>::texts;
  if (utf::is_ascii(text)) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (utf::equals_ascii_ignoring_case(text, kNames[i])) return static_cast<LogLevel>(i);
    }
  } else if (auto level = from_text<LogLevel>(unicode::to_lower(text))) {
    return *level;
  }
  return fail(ErrorKind::InvalidInput, json::unknown_variant(text, kNames));
}

Result<ModelUnloadTimeout> parse_model_unload_timeout(std::string_view text) {
  auto index = detail::match_enum_name(text, EnumInfo<ModelUnloadTimeout>::texts);
  if (!index) return tl::unexpected(std::move(index.error()));
  // The position is the enumerator's value, so the order of `texts` must follow the enumeration.
  return static_cast<ModelUnloadTimeout>(*index);
}

Result<ChineseScript> parse_chinese_script(std::string_view text) {
  static constexpr auto kNames = accepted_texts<ChineseScript>();
  auto index = detail::match_enum_name(text, kNames);
  if (!index) return tl::unexpected(std::move(index.error()));
  // Looked up in the table instead of cast: two accepted names may share one value, as
  // "traditional" does with the stored text of `TraditionalTw`, so positions and enumerators need
  // not agree.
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
    // Passed through the source again so that a text source can add its position to the message.
    if (!level) return tl::unexpected(in.error(std::move(level.error().message)));
    return *level;
  }
  if (*kind != Kind::Number) return tl::unexpected(in.invalid_type(kExpectedLogLevel));
  auto number = in.take_number();
  if (!number) return tl::unexpected(std::move(number.error()));
  // Must come before `u` is read: a number such as -1 or 2.5 is refused here by its type.
  if (number->type != json::Number::Type::Unsigned) {
    return tl::unexpected(
        in.error(json::invalid_type(json::found_number(*number), kExpectedLogLevel)));
  }
  // The lower bound also protects the subtraction below, where an unsigned 0 would wrap around.
  if (number->u < 1 || number->u > 5) {
    return tl::unexpected(in.error(json::invalid_value(json::found_integer(number->u), "1-5")));
  }
  // Stored levels count from 1 and enumerators from 0: 1 becomes 0 (trace), 5 becomes 4 (error).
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
      // This is a successful read of "no device", not an error.
      return std::nullopt;
    case Kind::String: {
      auto device = in.take_string();
      if (!device) return tl::unexpected(std::move(device.error()));
      // Copied, because the taken text is only a view into the source.
      return std::string(*device);
    }
    default:
      return tl::unexpected(in.error("transcribe GPU device must be a string, integer, or null"));
  }
}

Result<std::map<std::string, ShortcutBinding>> read_bindings(Source& in) {
  std::map<std::string, ShortcutBinding> bindings;
  NORU_TRY(json::read_value(in, bindings));
  return bindings;
}

// NOTE: a stored key never reaches a message: a string where the map belongs is described
// as "[REDACTED]" (member names and non-string values carry no key). A protected text that
// cannot be turned back is kept beside its empty key, to be written back as it was.
Result<SecretMap> read_api_keys(Source& in) {
  const Kind kind = NORU_TRY(in.peek());
  if (kind == Kind::String) {
    // Taken only to step over it; the text is dropped so that it cannot get into the error.
    NORU_TRY(in.take_string());
    return tl::unexpected(in.error(json::invalid_type(json::found_string("[REDACTED]"), "a map")));
  }
  SecretMap keys;
  NORU_TRY(json::read_map(in, [&](std::string provider) -> Status {
    const std::string_view stored = NORU_TRY(json::read_str(in));
    std::optional<std::string> plain = try_unprotect_api_key(stored);
    // Both maps follow the latest entry for a provider: should a readable key come after an
    // unreadable one, the kept text is erased with it. `provider` is copied here and moved only in
    // the last use below.
    if (!plain) keys.unreadable.insert_or_assign(provider, std::string(stored));
    else keys.unreadable.erase(provider);
    keys.insert_or_assign(std::move(provider), std::move(plain).value_or(std::string()));
    return {};
  }));
  return keys;
}

Result<std::vector<PostProcessProvider>> read_post_process_providers(Source& in) {
  std::vector<PostProcessProvider> providers;
  NORU_TRY(json::read_value(in, providers));
  return providers;
}

Result<std::vector<LLMPrompt>> read_post_process_prompts(Source& in) {
  std::vector<LLMPrompt> prompts;
  NORU_TRY(json::read_value(in, prompts));
  return prompts;
}

// Gives a record without this key the running application's version, as the complete defaults do;
// `AppSettings{}` alone would leave it empty.
void settings_fields::absent_version(AppSettings& s) {
  s.whats_new_last_seen_version = kAppVersion;
}

// ---- The record ----

Result<AppSettings> read_app_settings(Source& in) { return read_settings(in, false); }

Result<AppSettings> read_settings_value(Source& in) { return read_settings(in, true); }

// The source reads from `value`, and both outlive the read; the result is a record of its own.
Result<AppSettings> settings_from_json(const nlohmann::json& value) {
  json::DocumentSource source(value);
  return read_settings(source, true);
}

}  // namespace noru
