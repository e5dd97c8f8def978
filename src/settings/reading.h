#pragma once
// The strict readers of stored settings: one JSON value to a record or a typed setting, or an
// error whose message is the exact text the load logs (ErrorKind::InvalidInput). Written over
// `json::Source`, so a parsed document (the store's, through `settings_from_json`) and text read
// the same way; only text adds a position to the messages. No state; safe from any thread.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/json/json.h"
#include "settings/enums.h"
#include "settings/settings.h"

namespace noru {

// ---- The whole record ----

// The members of one object, in the order the source gives them (a document's are sorted):
// unknown members are skipped unexamined, a repeated key is "duplicate field `x`", the first
// bad value ends the read. Absent keys take their single-key defaults, except `bindings` (the
// empty map) and `chinese_script` (`AsTranscribed`): the load completes and migrates those.
// A value that is no object: "invalid type: {}, expected struct AppSettings".
Result<AppSettings> read_app_settings(json::Source& in);

// One stored value: an object as `read_app_settings`; an array as the positional form (element
// n is the n-th key in declaration order, missing tail keys take their defaults, more than 67
// elements "invalid length {}, expected fewer elements in array"); anything else
// "invalid type: {}, expected struct AppSettings".
Result<AppSettings> read_settings_value(json::Source& in);
Result<AppSettings> settings_from_json(const nlohmann::json& value);

// ---- Nested values ----

// A string naming a value, or an object with exactly that one member holding null. Names are
// matched byte for byte against the stored texts and the older accepted ones. Not for
// `LogLevel`, which has its own reader.
template <class E>
Result<E> read_enum_setting(json::Source& in);

// A name in any letter case, or an unsigned integer 1 (trace) to 5 (error).
Result<LogLevel> read_log_level(json::Source& in);
// A string is the device selector; null and any number (an old device index) are none.
Result<std::optional<std::string>> read_gpu_device_setting(json::Source& in);
// The `bindings` map: each member a binding object, or an array of its five strings.
Result<std::map<std::string, ShortcutBinding>> read_bindings(json::Source& in);
// The provider's API keys, each unprotected as it is read; one that cannot be is "" and its
// stored text goes to `SecretMap::unreadable`.
Result<SecretMap> read_api_keys(json::Source& in);
// Arrays of records given as objects or as arrays of their fields in declaration order.
Result<std::vector<PostProcessProvider>> read_post_process_providers(json::Source& in);
Result<std::vector<LLMPrompt>> read_post_process_prompts(json::Source& in);

// ---- Name matchers shared with the commands ----

// Full Unicode lower-casing, then trace / debug / info / warn / error; the error quotes the
// text as given.
Result<LogLevel> parse_log_level(std::string_view text);
// Exact stored texts ("min2", not "min_2" or "MIN2").
Result<ModelUnloadTimeout> parse_model_unload_timeout(std::string_view text);
// Exact stored texts, and "traditional" as `TraditionalTw`.
Result<ChineseScript> parse_chinese_script(std::string_view text);

// ---- Template definitions ----

namespace detail {
// The position in `names` of the name the next value gives, by the enumeration rules above.
Result<std::size_t> read_enum_index(json::Source& in, std::span<const std::string_view> names);
// The position in `names` of `text`, or "unknown variant" listing them.
Result<std::size_t> match_enum_name(std::string_view text, std::span<const std::string_view> names);
}  // namespace detail

template <class E>
Result<E> read_enum_setting(json::Source& in) {
  static_assert(!std::is_same_v<E, LogLevel>, "the log level is read by read_log_level");
  static constexpr auto kNames = accepted_texts<E>();
  auto index = detail::read_enum_index(in, kNames);
  if (!index) return tl::unexpected(std::move(index.error()));
  if constexpr (requires { EnumInfo<E>::accepted; }) {
    return EnumInfo<E>::accepted[*index].value;
  } else {
    return static_cast<E>(*index);
  }
}

}  // namespace noru
