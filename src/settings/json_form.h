#pragma once
// The JSON forms of the settings record, both written by one writer over `json::Sink`:
// - the IPC form (`serialize_app_settings`): compact text, members in declaration order, API
//   keys plain; the answer of the settings queries to the web UI;
// - the store form (`settings_to_json_value`): a document, so members are sorted at every
//   level and the f32 volume is widened to f64; API keys in their protected form (one that
//   could not be read, as it was stored).
// Non-finite floats are null in both. No state; safe from any thread.

#include <string>

#include <nlohmann/json.hpp>

#include "core/json/json.h"
#include "settings/fields.h"
#include "settings/settings.h"

namespace noru {

enum class ApiKeyForm {
  Plain,      // the keys as the program holds them
  Protected,  // through protect_api_key, as the store keeps them; unreadable ones as they were
};

// The record as one object, members in declaration order; a document sink sorts them.
void write_app_settings(json::Sink& out, const AppSettings& settings, ApiKeyForm keys);

// The IPC form; `write_value(json::Sink&, const AppSettings&)` (settings.h) writes it too.
std::string serialize_app_settings(const AppSettings& settings);
nlohmann::json settings_to_json_value(const AppSettings& settings);

// The nested records are written by `json::write_value` over their tables (settings/fields.h),
// as objects with their fields in declaration order (the binding and prompt commands answer
// with these); enumerations as their stored texts.

}  // namespace noru
