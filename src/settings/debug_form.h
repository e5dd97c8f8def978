#pragma once
// The debug form of the settings, for the log: `AppSettings { field: value, ... }` with every
// field in declaration order, texts quoted, optionals as `Some(x)` / `None`, lists `[a, b]`,
// maps `{"k": v}`, enumerations by debug name, nested records in the same struct form. API
// keys never appear: a key map shows each provider with "[REDACTED]", or "" when it has no
// key. This is the only form in which a whole record or a key map may reach a log.
// No state; safe from any thread.

#include <string>

#include "settings/settings.h"

namespace noru {

std::string debug_form(const AppSettings& settings);
std::string debug_form(const SecretMap& keys);
// The alternate form: one entry a line, indented, each ended by a comma.
std::string debug_form_multiline(const SecretMap& keys);
std::string debug_form(const ShortcutBinding& binding);
std::string debug_form(const PostProcessProvider& provider);
std::string debug_form(const LLMPrompt& prompt);

// The debug record "Loaded settings: {}" (target noru_app_lib::settings). The record is
// formatted only when the log takes debug records.
void log_loaded_settings(const AppSettings& settings);

}  // namespace noru
