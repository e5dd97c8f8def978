#include "settings/json_form.h"

#include "settings/api_keys.h"

namespace noru {
namespace {

template <class T>
void write_fields(json::Sink& out, const T& record) {
  out.begin_object();
  for_each_field(record, [&](std::string_view name, const auto& value) {
    out.key(name);
    write_value(out, value);
  });
  out.end_object();
}

void write_api_keys(json::Sink& out, const SecretMap& keys, ApiKeyForm form) {
  out.begin_object();
  for (const auto& [id, key] : keys) {
    out.key(id);
    if (form == ApiKeyForm::Protected) out.string(protect_api_key(key));
    else out.string(key);
  }
  out.end_object();
}

}  // namespace

void write_value(json::Sink& out, const ShortcutBinding& binding) { write_fields(out, binding); }
void write_value(json::Sink& out, const PostProcessProvider& provider) {
  write_fields(out, provider);
}
void write_value(json::Sink& out, const LLMPrompt& prompt) { write_fields(out, prompt); }

void write_app_settings(json::Sink& out, const AppSettings& settings, ApiKeyForm keys) {
  out.begin_object();
  for_each_field(settings, [&](std::string_view name, const auto& value) {
    out.key(name);
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, SecretMap>)
      write_api_keys(out, value, keys);
    else write_value(out, value);
  });
  out.end_object();
}

std::string serialize_app_settings(const AppSettings& settings) {
  return json::write_to_text(
      [&](json::Sink& out) { write_app_settings(out, settings, ApiKeyForm::Plain); });
}

nlohmann::json settings_to_json_value(const AppSettings& settings) {
  return json::write_to_document(
      [&](json::Sink& out) { write_app_settings(out, settings, ApiKeyForm::Protected); });
}

}  // namespace noru
