#pragma once
// The one gate through which stored settings enter the program: read, salvage, migrate,
// complete and repair the stored "settings" value, writing it back when that changed it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/settings.h"

namespace noru {

// What the migrations ask of the machine, injected so tests choose it.
struct SettingsLoadContext {
  std::function<const std::vector<std::string>&()> system_languages;  // preferred tags, in order
  std::function<bool(std::string_view code)> is_supported_language;
};
SettingsLoadContext process_settings_load_context();

// Where the load puts what it decides about the store.
struct SettingsLoadTarget {
  std::function<void(nlohmann::json stored_form)> write_back;
  // Stored values were lost (a member dropped, or the whole value: not an object, or not
  // reassembled): keep the file. At most once per load.
  std::function<void()> keep_backup;
};

// Turns the stored value (absent when the store has no "settings") into the record.
AppSettings load_settings_value(const std::optional<nlohmann::json>& stored,
                                const SettingsLoadTarget& target,
                                const SettingsLoadContext& context);

}  // namespace noru
