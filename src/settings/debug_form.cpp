#include "settings/debug_form.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/json/json.h"
#include "core/log/log.h"
#include "settings/json_form.h"

namespace noru {
namespace {

constexpr std::string_view kRedacted = "[REDACTED]";

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsTextMap : std::false_type {};
template <class T>
struct IsTextMap<std::map<std::string, T>> : std::true_type {};

constexpr std::string_view type_name(const AppSettings&) { return "AppSettings"; }
constexpr std::string_view type_name(const ShortcutBinding&) { return "ShortcutBinding"; }
constexpr std::string_view type_name(const PostProcessProvider&) { return "PostProcessProvider"; }
constexpr std::string_view type_name(const LLMPrompt&) { return "LLMPrompt"; }

void append_text(std::string& out, std::string_view text) { out += json::quoted(text); }

template <class F>
void append_float(std::string& out, F value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
  } else {
    char buffer[32];
    char* end = std::is_same_v<F, float> ? json::format_f32(static_cast<float>(value), buffer)
                                         : json::format_f64(static_cast<double>(value), buffer);
    out.append(buffer, end);
  }
}

void append_redacted(std::string& out, const SecretMap& keys) {
  out += '{';
  bool first = true;
  for (const auto& [id, key] : keys) {
    if (!first) out += ", ";
    first = false;
    append_text(out, id);
    out += ": ";
    append_text(out, key.empty() ? std::string_view() : kRedacted);
  }
  out += '}';
}

template <class T>
void append_value(std::string& out, const T& value);

template <class T>
void append_struct(std::string& out, const T& record) {
  out += type_name(record);
  out += " { ";
  bool first = true;
  for_each_field(record, [&](std::string_view name, const auto& field) {
    if (!first) out += ", ";
    first = false;
    out += name;
    out += ": ";
    append_value(out, field);
  });
  out += " }";
}

template <class T>
void append_value(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, SecretMap>) {
    append_redacted(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    out += debug_name(value);
  } else if constexpr (std::is_integral_v<T>) {
    fmt::format_to(std::back_inserter(out), "{}", value);
  } else if constexpr (std::is_floating_point_v<T>) {
    append_float(out, value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    append_text(out, value);
  } else if constexpr (IsOptional<T>::value) {
    if (!value) {
      out += "None";
    } else {
      out += "Some(";
      append_value(out, *value);
      out += ')';
    }
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ", ";
      append_value(out, value[i]);
    }
    out += ']';
  } else if constexpr (IsTextMap<T>::value) {
    out += '{';
    bool first = true;
    for (const auto& [key, entry] : value) {
      if (!first) out += ", ";
      first = false;
      append_text(out, key);
      out += ": ";
      append_value(out, entry);
    }
    out += '}';
  } else {
    append_struct(out, value);
  }
}

template <class T>
std::string debug_text(const T& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace

std::string debug_form(const AppSettings& settings) { return debug_text(settings); }
std::string debug_form(const SecretMap& keys) { return debug_text(keys); }

std::string debug_form_multiline(const SecretMap& keys) {
  if (keys.empty()) return "{}";
  std::string out = "{\n";
  for (const auto& [id, key] : keys) {
    out += "    ";
    append_text(out, id);
    out += ": ";
    append_text(out, key.empty() ? std::string_view() : kRedacted);
    out += ",\n";
  }
  out += '}';
  return out;
}
std::string debug_form(const ShortcutBinding& binding) { return debug_text(binding); }
std::string debug_form(const PostProcessProvider& provider) { return debug_text(provider); }
std::string debug_form(const LLMPrompt& prompt) { return debug_text(prompt); }

void log_loaded_settings(const AppSettings& settings) {
  // The whole record is long: build it only for a log that takes it.
  if (!log::enabled(log::Level::Debug)) return;
  log::write(log::Level::Debug, kSettingsTarget, "Loaded settings: " + debug_form(settings));
}

}  // namespace noru
