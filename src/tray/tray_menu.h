#pragma once
// The tray's context menu built from a TrayMenuModel: the idle and busy layouts, the notice
// entry, the model submenu and the language submenu. Builders run on the main thread (the
// shell's menu constructors); they keep no state.

#include <string>
#include <string_view>

#include "core/error/error.h"
#include "notices/notice.h"
#include "shell/app_handle.h"
#include "shell/menu.h"
#include "tray/tray_state.h"
#include "tray_i18n/tray_strings.h"

namespace noru {

// Ids the menu handler decodes: a prefix followed by a model id or a language code.
inline constexpr std::string_view kModelSelectPrefix = "model_select:";
inline constexpr std::string_view kLanguageSelectPrefix = "language_select:";

// "{product} v{version}" of the application configuration: the version item's label and the
// tray icon's tooltip, from the first tooltip on.
std::string tray_version_text();

// The notice entry's label for `code`.
const std::string& notice_title(const TrayStrings& strings, NoticeCode code);

// The whole menu for `model` in the texts of its `app_language`. `updater_disabled` leaves the
// update item out. The first shell failure ends the build with its error.
Result<shell::Menu> build_tray_menu(const shell::AppHandle& app, const TrayMenuModel& model,
                                    bool updater_disabled);

// The "language_submenu": "Auto", the suggested languages, then "language_others" holding the
// remaining ones. The first shell failure ends the build with its error.
Result<shell::MenuItem> build_language_submenu(const shell::AppHandle& app,
                                               const TrayStrings& strings,
                                               const TrayLanguageMenu& record);

// The check item "language_select:<code>", checked exactly when `code` is `current` (bytes).
Result<shell::MenuItem> language_select_item(const shell::AppHandle& app, std::string_view current,
                                             std::string_view code, std::string label,
                                             bool enabled);

}  // namespace noru
