/*
 * Reads the user's language list from Windows and turns it into a script that gives the web UI its
 * suggestion. The preferred languages come first, with the display languages as the fall-back. The
 * list is cached for the process, reduced to supported codes plus a Chinese script, and written as
 * a JSON assignment.
 */
#include "system_languages/system_languages.h"

#include <algorithm>

#include <mutex>

#include "catalog/catalog.h"
#include "core/json/json.h"
#include "core/utf/utf.h"
#include "system_languages/language_code.h"
#include "system_languages/script_for_locale.h"
#include "win32/languages.h"

namespace noru {

std::vector<std::string> preferred_ui_languages() {
  ULONG count = 0;
  ULONG size = 0;
  // The first call only asks for the length in characters, terminators included; the second fills
  // the buffer.
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0)
    return {};
  std::vector<WCHAR> buffer(size);
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) return {};

  // A multi-string: names ended by a null each, the list by one more.
  std::vector<std::string> names;
  const auto* at = reinterpret_cast<const char16_t*>(buffer.data());
  const auto* end = at + buffer.size();
  // For "de-DE" and "en" the buffer holds 6 + 3 + 1 = 10 characters; the position goes 0, 6, 9 and
  // stops at the closing null.
  while (at < end && *at != u'\0') {
    std::u16string_view name(at);
    if (utf::is_valid_utf16(name)) names.push_back(utf::from_utf16(name));
    at += name.size() + 1;
  }
  return names;
}

SystemLanguages read_system_languages() {
  auto preferred = win32::globalization_preferences_languages();
  if (!preferred && preferred.error().code == CO_E_NOTINITIALIZED) {
    // The error means this thread has no COM apartment. Keeping the multithreaded one alive lets
    // the thread use it implicitly, so the call is worth one retry.
    CO_MTA_USAGE_COOKIE cookie = nullptr;
    CoIncrementMTAUsage(&cookie);  // kept for the life of the process
    preferred = win32::globalization_preferences_languages();
  }
  // An empty list counts as no answer and also leads to the fall-back.
  if (preferred && !preferred->empty()) return {std::move(*preferred), std::nullopt};
  std::string note =
      preferred
          ? "Windows listed no preferred languages; using the display languages"
          : fmt::format(
                "Couldn't read Windows' preferred languages ({} (0x{:08X})); "
                "using the display languages",
                preferred.error().message, static_cast<std::uint32_t>(preferred.error().code));
  return {preferred_ui_languages(), std::move(note)};
}

const SystemLanguages& system_languages() {
  // NOTE: once per process: later changes of the preferences are seen at the next start.
  static const SystemLanguages kLanguages = read_system_languages();
  return kLanguages;
}

SystemLanguageSuggestion suggest_languages(
    const std::vector<std::string>& tags,
    const std::function<bool(std::string_view)>& is_supported) {
  SystemLanguageSuggestion suggestion;
  auto& codes = suggestion.languages;
  for (const std::string& tag : tags) {
    // The limit counts accepted codes, not tags. If all are supported, de-DE, de-AT, fr, es, it
    // gives de, fr, es, and "en" makes four.
    if (codes.size() == 3) break;
    std::string code = primary_language_code(tag);
    if (is_supported(code) && std::find(codes.begin(), codes.end(), code) == codes.end())
      codes.push_back(std::move(code));
  }
  if (std::find(codes.begin(), codes.end(), "en") == codes.end()) codes.push_back("en");

  // Looks through all tags again, so a Chinese tag sets the script even if its language was
  // unsupported or came after the limit.
  for (const std::string& tag : tags) {
    if (auto script = chinese_script_for_locale(tag)) {
      suggestion.chinese_script = script;
      break;
    }
  }
  return suggestion;
}

std::string system_language_script(const SystemLanguageSuggestion& suggestion) {
  json::Writer out;
  out.begin_object();
  out.key("languages");
  out.begin_array();
  for (const std::string& code : suggestion.languages) out.string(code);
  out.end_array();
  out.key("chinese_script");
  if (suggestion.chinese_script) out.string(to_text(*suggestion.chinese_script));
  else out.null();
  out.end_object();
  return "window.__NORU_SYSTEM_LANGUAGES__ = " + out.take() + ";";
}

std::string build_system_language_script() {
  return system_language_script(
      suggest_languages(system_languages().languages, is_supported_app_language));
}

bool is_supported_app_language(std::string_view code) {
  return catalog_asr_languages().contains(code);
}

}  // namespace noru
