/*
 * Turns a menu model into the tray's context menu, with its texts taken from the model's language.
 * Both layouts share one set of plain items made up front; the busy one adds a cancel entry, the
 * idle one the model submenu, the unload entry and, when the model carries language choices, the
 * language submenu. After that the update item may be taken out and a notice put in, in an order
 * that keeps the fixed insert positions valid. NORU_TRY hands the first error up through the
 * helpers to the caller.
 */
#include "tray/tray_menu.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "config/app_config.h"
#include "tray/language_names.h"

namespace noru {
namespace {

using shell::Menu;
using shell::MenuItem;

// Positions in the finished layouts, counted from 0.
constexpr std::size_t kLanguageSubmenuIndex = 5;  // right after model_submenu (idle)
constexpr std::size_t kNoticeIndex = 2;           // after version and its separator

Result<MenuItem> plain_item(const shell::AppHandle& app, std::string id, std::string text,
                            bool enabled, std::optional<std::string> accelerator = std::nullopt) {
  return MenuItem::item(app, std::move(id), std::move(text), enabled, std::move(accelerator));
}

// The layouts' four separators, made before the menu that holds them.
Result<std::vector<MenuItem>> separators(const shell::AppHandle& app) {
  std::vector<MenuItem> made;
  // Both layouts use sep[0] to sep[3], so this count and those uses must change together.
  for (int i = 0; i < 4; ++i) made.push_back(NORU_TRY(MenuItem::separator(app)));
  return made;
}

Result<MenuItem> model_submenu(const shell::AppHandle& app, const TrayStrings& strings,
                               const TrayMenuModel& model) {
  // The generic text stays as the title when no listed id equals the selected one, as with an
  // empty list.
  std::string title = strings.model;
  for (const auto& [id, name] : model.models) {
    if (id == model.selected_model) {
      title = name;
      break;
    }
  }
  // Disabled while jobs_busy is set. That flag is separate from busy, so the idle layout can show
  // this submenu greyed out.
  MenuItem submenu =
      NORU_TRY(MenuItem::submenu(app, "model_submenu", std::move(title), !model.jobs_busy));
  for (const auto& [id, name] : model.models) {
    MenuItem choice = NORU_TRY(MenuItem::check_item(
        app, fmt::format("{}{}", kModelSelectPrefix, id), name, true, id == model.selected_model));
    NORU_TRY(submenu.append(choice));
  }
  return submenu;
}

}  // namespace

std::string tray_version_text() {
  const auto& identity = config::kApplicationConfig.identity;
  return fmt::format("{} v{}", identity.product_name, identity.version);
}

// The result refers into `strings` and must not outlive it. The switch has no default, so a
// compiler's switch warning can point at a code that has no case.
const std::string& notice_title(const TrayStrings& strings, NoticeCode code) {
  switch (code) {
    case NoticeCode::TranscriptionFailed: return strings.transcription_failed_title;
    case NoticeCode::PasteFailed: return strings.paste_failed_title;
    case NoticeCode::PasteBlockedElevated: return strings.paste_blocked_elevated_title;
    case NoticeCode::NoMicrophone: return strings.no_input_device_title;
    case NoticeCode::MicrophoneSilent: return strings.microphone_silent_title;
    case NoticeCode::MicPermissionDenied: return strings.mic_permission_denied_title;
    case NoticeCode::RecordingFailed: return strings.recording_failed_title;
    case NoticeCode::ModelLoadFailed: return strings.model_load_failed_title;
    case NoticeCode::NoModelSelected: return strings.no_model_selected_title;
    case NoticeCode::PostProcessFailed: return strings.post_process_failed_title;
    case NoticeCode::FileTranscriptionFailed: return strings.file_transcription_failed_title;
    case NoticeCode::FilePostProcessFailed: return strings.file_post_process_failed_title;
  }
  return strings.transcription_failed_title;  // not reached: every code is listed
}

Result<Menu> build_tray_menu(const shell::AppHandle& app, const TrayMenuModel& model,
                             bool updater_disabled) {
  const TrayStrings strings = tray_strings_for_locale(model.app_language);
  MenuItem version = NORU_TRY(plain_item(app, "version", tray_version_text(), false));
  MenuItem settings = NORU_TRY(plain_item(app, "settings", strings.settings, true, "Ctrl+,"));
  MenuItem check_updates = NORU_TRY(
      plain_item(app, "check_updates", strings.check_updates, model.update_checks_enabled));
  MenuItem copy_last =
      NORU_TRY(plain_item(app, "copy_last_transcript", strings.copy_last_transcript, true));
  MenuItem quit = NORU_TRY(plain_item(app, "quit", strings.quit, true, "Ctrl+Q"));

  // Filled by whichever branch runs, unless an error has already ended the build, so the
  // dereferences below find a menu.
  std::optional<Menu> menu;
  if (model.busy) {
    MenuItem cancel = NORU_TRY(plain_item(app, "cancel", strings.cancel, true));
    const std::vector<MenuItem> sep = NORU_TRY(separators(app));
    menu = NORU_TRY(Menu::with_items(app, {version, sep[0], cancel, sep[1], copy_last, sep[2],
                                           settings, check_updates, sep[3], quit}));
  } else {
    MenuItem models = NORU_TRY(model_submenu(app, strings, model));
    MenuItem unload = NORU_TRY(plain_item(app, "unload_model", strings.unload_model,
                                          model.model_loaded && !model.jobs_busy));
    const std::vector<MenuItem> sep = NORU_TRY(separators(app));
    menu = NORU_TRY(Menu::with_items(app, {version, sep[0], copy_last, sep[1], models, unload,
                                           sep[2], settings, check_updates, sep[3], quit}));
    if (model.language) {
      MenuItem language = NORU_TRY(build_language_submenu(app, strings, *model.language));
      // Must come before the notice goes in. The idle layout starts version 0, separator 1,
      // copy_last 2, separator 3, models 4, so index 5 lands between models and unload; with the
      // notice and its separator already in front, that spot would be 7.
      NORU_TRY(menu->insert(language, kLanguageSubmenuIndex));
    }
  }
  // Removed by item and not by position, so the same call serves both layouts, whatever was
  // inserted earlier.
  if (updater_disabled) NORU_TRY(menu->remove(check_updates));
  if (model.notice) {
    MenuItem notice =
        NORU_TRY(plain_item(app, "notice", notice_title(strings, *model.notice), true));
    // Index 2 is the first entry after the version's separator in both layouts: copy_last when
    // idle, cancel when busy. The notice takes 2, its own separator takes 3, and the entry that
    // was at 2 ends up at 4.
    NORU_TRY(menu->insert(notice, kNoticeIndex));
    MenuItem after_notice = NORU_TRY(MenuItem::separator(app));
    NORU_TRY(menu->insert(after_notice, kNoticeIndex + 1));
  }
  return *std::move(menu);
}

Result<MenuItem> build_language_submenu(const shell::AppHandle& app, const TrayStrings& strings,
                                        const TrayLanguageMenu& record) {
  const std::string shown =
      record.current == "auto" ? strings.auto_language : language_display_name(record.current);
  MenuItem submenu = NORU_TRY(MenuItem::submenu(
      app, "language_submenu", fmt::format("{} ({})", strings.language, shown), true));
  // Returns a Status because NORU_TRY inside the lambda leaves only the lambda; the NORU_TRY
  // around each call then ends the whole build.
  auto add_choices = [&](const MenuItem& to, const std::vector<TrayChoice>& choices) -> Status {
    for (const auto& [code, name] : choices) {
      MenuItem choice = NORU_TRY(language_select_item(app, record.current, code, name, true));
      NORU_TRY(to.append(choice));
    }
    return {};
  };

  // Listed even when auto_available is false, but then disabled; it can still be the checked
  // entry.
  MenuItem automatic = NORU_TRY(language_select_item(app, record.current, "auto",
                                                     strings.auto_language, record.auto_available));
  NORU_TRY(submenu.append(automatic));
  // Each separator is added together with its list, so an empty list leaves no stray line.
  if (!record.suggested.empty()) {
    MenuItem separator = NORU_TRY(MenuItem::separator(app));
    NORU_TRY(submenu.append(separator));
    NORU_TRY(add_choices(submenu, record.suggested));
  }
  if (!record.others.empty()) {
    MenuItem separator = NORU_TRY(MenuItem::separator(app));
    NORU_TRY(submenu.append(separator));
    MenuItem others =
        NORU_TRY(MenuItem::submenu(app, "language_others", strings.other_languages, true));
    NORU_TRY(add_choices(others, record.others));
    NORU_TRY(submenu.append(others));
  }
  return submenu;
}

Result<MenuItem> language_select_item(const shell::AppHandle& app, std::string_view current,
                                      std::string_view code, std::string label, bool enabled) {
  // With code "de" the id is "language_select:de", checked when current is "de" but not when it is
  // "DE".
  return MenuItem::check_item(app, fmt::format("{}{}", kLanguageSelectPrefix, code),
                              std::move(label), enabled, code == current);
}

}  // namespace noru
