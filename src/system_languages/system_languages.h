#pragma once
// The user's language preferences, read once per process, and the suggestion of dictation
// languages and Chinese script that every page of the web UI receives.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "settings/enums.h"

namespace noru {

inline constexpr const char* kSystemLanguagesTarget = "noru_app_lib::system_languages";

// The preference list as the system gives it ("de-DE", "zh-Hant-TW"), in the user's order.
// `note` says why when the list is the display-language fall-back.
struct SystemLanguages {
  std::vector<std::string> languages;
  std::optional<std::string> note;

  friend bool operator==(const SystemLanguages&, const SystemLanguages&) = default;
};

// Asks the system now; never fails (failures give the fall-back list with a note).
SystemLanguages read_system_languages();
// The list read once per process (SYSTEM_LANGUAGES); concurrent first callers wait.
const SystemLanguages& system_languages();

// The user's preferred user-interface languages as names, invalid entries skipped; empty
// when the system cannot say.
std::vector<std::string> preferred_ui_languages();

// Whether the catalog's speech models take the language (SUPPORTED_LANGUAGES, the catalog's
// dictation languages). Exact membership; callers pass codes made by primary_language_code.
bool is_supported_app_language(std::string_view code);

struct SystemLanguageSuggestion {
  std::vector<std::string> languages;  // 1 to 4 codes, always with "en"
  std::optional<ChineseScript> chinese_script;

  friend bool operator==(const SystemLanguageSuggestion&,
                         const SystemLanguageSuggestion&) = default;
};

// At most three supported codes from `tags`, then "en"; the script of the first Chinese tag.
SystemLanguageSuggestion suggest_languages(
    const std::vector<std::string>& tags,
    const std::function<bool(std::string_view code)>& is_supported);

// `window.__NORU_SYSTEM_LANGUAGES__ = {...};` for `suggestion`, and for this process.
std::string system_language_script(const SystemLanguageSuggestion& suggestion);
std::string build_system_language_script();

}  // namespace noru
