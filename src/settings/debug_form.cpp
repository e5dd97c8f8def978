/*
 * Builds the log text of settings records and key maps. Both key map forms pass every key through
 * the same helper, which puts a fixed marker in place of a non-empty key, while whole records go
 * to the generic formatter. The loaded settings are formatted only after the log level has been
 * checked.
 */
#include "settings/debug_form.h"

#include <string_view>

#include "core/format/debug.h"
#include "core/log/log.h"
#include "settings/fields.h"

namespace noru {
namespace {

constexpr std::string_view kRedacted = "[REDACTED]";

std::string_view shown_key(const std::string& key) {
  return key.empty() ? std::string_view() : kRedacted;
}

}  // namespace

namespace settings_fields {

// Appends to the caller's text, so it can write a map inside a larger record: {"a": "[REDACTED]",
// "b": ""}.
void show_redacted_keys(std::string& out, const SecretMap& keys) {
  out += '{';
  bool first = true;
  for (const auto& [id, key] : keys) {
    if (!first) out += ", ";
    first = false;
    format::append_quoted(out, id);
    out += ": ";
    format::append_quoted(out, shown_key(key));
  }
  out += '}';
}

}  // namespace settings_fields

std::string debug_form(const AppSettings& settings) { return format::debug_text(settings); }

std::string debug_form(const SecretMap& keys) {
  std::string out;
  settings_fields::show_redacted_keys(out, keys);
  return out;
}

std::string debug_form_multiline(const SecretMap& keys) {
  // Without this an empty map would come out as two lines, "{" and "}".
  if (keys.empty()) return "{}";
  std::string out = "{\n";
  for (const auto& [id, key] : keys) {
    out += "    ";
    format::append_quoted(out, id);
    out += ": ";
    format::append_quoted(out, shown_key(key));
    // The last entry gets its comma too, so no first-entry flag is needed.
    out += ",\n";
  }
  out += '}';
  return out;
}

std::string debug_form(const ShortcutBinding& binding) { return format::debug_text(binding); }
std::string debug_form(const PostProcessProvider& provider) { return format::debug_text(provider); }
std::string debug_form(const LLMPrompt& prompt) { return format::debug_text(prompt); }

void log_loaded_settings(const AppSettings& settings) {
  // The whole record is long: build it only for a log that takes it.
  if (!log::enabled(log::Level::Debug)) return;
  log::write(log::Level::Debug, kSettingsTarget, "Loaded settings: " + debug_form(settings));
}

}  // namespace noru
