/*
 * Answers a page's question for the locale with a language tag taken from the environment. The
 * handler calls system_locale, which picks the variable, and bcp47_from_posix_locale converts its
 * text; a locale that gives no tag is answered as null. The environment is read anew on each call.
 */
#include <algorithm>
#include <cstdlib>

#include "call.h"
#include "shell/plugins/plugins.h"

namespace noru::shell {

namespace {

// ASCII letters alone, whatever the C locale is; empty text is refused.
bool is_alpha(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}
bool is_alnum(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

// Examples: "de_DE.UTF-8@euro" is cut to "de_DE" and gives "de-DE"; "es_419" gives "es-419";
// "C.UTF-8" is cut to "C" and gives none, as does "de_" with its empty territory.
std::optional<std::string> bcp47_from_posix_locale(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  const std::size_t underscore = locale.find('_');
  const std::string_view language = locale.substr(0, underscore);
  if (language.size() < 2 || language.size() > 3 || !is_alpha(language)) return std::nullopt;
  std::string tag;
  for (char c : language) tag += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (underscore != std::string_view::npos) {
    const std::string_view territory = locale.substr(underscore + 1);
    if (territory.size() < 2 || territory.size() > 3 || !is_alnum(territory)) return std::nullopt;
    tag += '-';
    for (char c : territory) tag += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return tag;
}

std::optional<std::string> system_locale(const EnvironmentLookup& env) {
  // The first variable that is not empty decides, even if it cannot be converted: LC_ALL=C hides
  // LANG=de_DE and the result is none.
  for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    if (value && !value->empty()) return bcp47_from_posix_locale(*value);
  }
  return std::nullopt;
}

Plugin os_plugin(const Environment& env) {
  Plugin plugin{.identifier = "os", .settings = nlohmann::json::object(), .ns = "os"};
  // Captured by reference: the Environment must outlive the plugin.
  plugin.operations["locale"] = [&env](PluginCall call) {
    auto locale = system_locale([&env](std::string_view name) { return env.get(name); });
    plugins::answer(call.reply, locale ? nlohmann::json(*locale) : nlohmann::json(nullptr));
  };
  return plugin;
}

}  // namespace noru::shell
