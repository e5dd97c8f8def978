/*
 * Writes the settings record by walking its field table once, with the API key map as the single
 * special case. The public functions differ only in the sink they open and the key form they pass,
 * so a key added to the table appears in both outputs without a change here.
 */
#include "settings/json_form.h"

#include <type_traits>

#include "settings/api_keys.h"

namespace noru {
namespace {

void write_api_keys(json::Sink& out, const SecretMap& keys, ApiKeyForm form) {
  out.begin_object();
  // Only ids in the map itself are written; one found in `unreadable` alone is left out.
  for (const auto& [id, key] : keys) {
    out.key(id);
    if (form == ApiKeyForm::Plain) {
      out.string(key);
    } else if (auto it = keys.unreadable.find(id); key.empty() && it != keys.unreadable.end()) {
      // Needs an empty key: one entered since the failed read is not empty, so it is protected
      // below and replaces the old text.
      out.string(it->second);
    } else {
      out.string(protect_api_key(key));
    }
  }
  out.end_object();
}

}  // namespace

// The API keys are the one field whose form depends on the sink's use.
void write_app_settings(json::Sink& out, const AppSettings& settings, ApiKeyForm keys) {
  out.begin_object();
  constexpr const auto& table = format::kTable<AppSettings>;
  format::for_each_field(table, settings, [&](const auto& f, const auto& value) {
    out.key(f.name);
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, SecretMap>) {
      write_api_keys(out, value, keys);
    } else {
      json::write_field(out, f, value);
    }
  });
  out.end_object();
}

std::string serialize_app_settings(const AppSettings& settings) {
  return json::write_to_text(
      [&](json::Sink& out) { write_app_settings(out, settings, ApiKeyForm::Plain); });
}

void write_value(json::Sink& out, const AppSettings& settings) {
  write_app_settings(out, settings, ApiKeyForm::Plain);
}

nlohmann::json settings_to_json_value(const AppSettings& settings) {
  return json::write_to_document(
      [&](json::Sink& out) { write_app_settings(out, settings, ApiKeyForm::Protected); });
}

}  // namespace noru
