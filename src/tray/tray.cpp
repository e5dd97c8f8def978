/*
 * Turns tray requests into numbered snapshots in TrayState and schedules their apply on the main
 * thread. A request records its number and activity under the state's lock, reads the
 * application's state without that lock, then locks again to store the result unless a newer one
 * is already there. The storing request that finds no apply scheduled dispatches one; the rest
 * rely on it. The remaining functions compute the parts of a snapshot: theme, notice, model list
 * and language menu.
 */
#include "tray/tray.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <variant>

#include "app_info/app_info.h"
#include "catalog/catalog.h"
#include "core/log/log.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/language_status.h"
#include "managers/transcription/transcription_manager.h"
#include "notices/notice_store.h"
#include "settings/settings_store.h"
#include "tray/language_names.h"
#include "tray/tray_render.h"
#include "windows/system_settings.h"

namespace noru {
namespace {

constexpr OnPoison kTrayPoisoned =
    OnPoison::warn(kTrayTarget, "Tray state mutex was poisoned, recovering");

// Rebuild clears applied_menu, so the apply has no earlier model to find equal; Keep leaves it for
// that comparison.
enum class MenuRefresh { Keep, Rebuild };

// The numbered request steps. `activity` is stored first when given; `refresh` makes the
// apply rebuild the menu even when its model is unchanged.
void request(const shell::AppHandle& app, std::optional<TrayActivity> new_activity,
             MenuRefresh refresh) {
  TrayState* state = app.try_state<TrayState>();
  if (state == nullptr) return;
  std::uint64_t number = 0;
  TrayActivity activity = TrayActivity::Idle;
  {
    // Activity and number are taken in one locked step, so a higher number never carries an older
    // activity than a lower one. Split apart, the newest snapshot could show a stale activity.
    auto data = lock_tray_state(*state);
    if (new_activity) data->activity = *new_activity;
    if (refresh == MenuRefresh::Rebuild) data->applied_menu.reset();
    number = ++data->request_counter;
    activity = data->activity;
  }
  // Checked after the state is updated, so an activity set before the icon exists is picked up by
  // the first request after it appears.
  if (!app.tray()) return;

  // Runs without the tray's lock because it takes the locks of other components and may be slow.
  // Requests can therefore finish out of order, which the number check below settles.
  TraySnapshot snapshot = build_tray_snapshot(app, activity);
  if (state->after_snapshot) state->after_snapshot(number);

  // The lock is held for the lookup alone, not while the file is read and decoded. Two requests
  // may both load the same icon; the later insert just replaces the earlier one.
  const bool is_cached = lock_tray_state(*state)->icon_cache.contains(snapshot.icon);
  std::optional<shell::TrayImage> loaded;
  if (!is_cached) {
    // A failed load is logged and the request goes on. Nothing is cached, so the next request for
    // this icon reads the file again.
    auto image = load_tray_icon(app, snapshot.icon);
    if (image) loaded = std::move(*image);
    else
      NORU_ERROR(kTrayTarget, "Failed to load tray icon '{}': {}", snapshot.icon,
                 image.error().message);
  }

  std::optional<std::uint64_t> superseded_by;
  bool was_scheduled = false;
  {
    auto data = lock_tray_state(*state);
    // The decoded icon is kept even if this snapshot turns out to be superseded, sparing a later
    // request the work.
    if (loaded) data->icon_cache.insert_or_assign(snapshot.icon, std::move(*loaded));
    // If request 2 has stored its snapshot before request 1 gets here, 1 < 2 holds and the older
    // snapshot is discarded.
    if (number < data->pending_id) {
      superseded_by = data->pending_id;
    } else {
      data->pending = std::move(snapshot);
      data->pending_id = number;
      // Reads the old flag and sets it in one step under the lock, so of several concurrent
      // requests just one sees false and dispatches.
      was_scheduled = std::exchange(data->apply_scheduled, true);
    }
  }
  if (superseded_by) {
    NORU_TRACE(kTrayTarget, "tray sync: request {} superseded by {}", number, *superseded_by);
    return;
  }
  if (was_scheduled) {
    NORU_TRACE(kTrayTarget, "tray sync: apply already pending");
    return;
  }
  // On failure the flag must be cleared, or every later request would take the "already pending"
  // exit and the tray would never update again.
  if (Status sent = dispatch_tray_apply(app); !sent) {
    NORU_ERROR(kTrayTarget, "Failed to dispatch tray update to the main thread: {}",
               sent.error().message);
    // A later request can schedule again; the snapshot stays pending for it.
    if (TrayState* still = app.try_state<TrayState>())
      lock_tray_state(*still)->apply_scheduled = false;
  }
}

bool contains(const std::vector<TrayChoice>& choices, std::string_view code) {
  return std::any_of(choices.begin(), choices.end(),
                     [&](const TrayChoice& choice) { return choice.first == code; });
}

// Uppercase sorts before lowercase and ASCII before other UTF-8 text: "Zeta" comes before "alpha".
// Equal names keep their incoming order.
void sort_by_name(std::vector<TrayChoice>& choices) {
  std::stable_sort(choices.begin(), choices.end(), [](const TrayChoice& a, const TrayChoice& b) {
    return a.second < b.second;  // std::string compares bytes as unsigned
  });
}

}  // namespace

// The mutex is held for as long as the returned guard lives; used within a single expression, it
// is released at the end of that statement.
Guard<TrayStateData> lock_tray_state(TrayState& state) {
  // A warning policy recovers, so the lock cannot fail.
  return *state.data.lock(kTrayPoisoned);
}

void request_tray_sync(const shell::AppHandle& app) {
  request(app, std::nullopt, MenuRefresh::Keep);
}

void change_tray_icon(const shell::AppHandle& app, TrayActivity activity) {
  request(app, activity, MenuRefresh::Keep);
}

void request_tray_refresh(const shell::AppHandle& app) {
  request(app, std::nullopt, MenuRefresh::Rebuild);
}

// The activity is passed in rather than read from TrayState, so it matches the request's number. A
// service that is not managed leaves its menu fields at their defaults.
TraySnapshot build_tray_snapshot(const shell::AppHandle& app, TrayActivity activity) {
  const AppSettings settings = load_or_create_app_settings(app);
  const bool light = system_uses_light_theme(app);
  TrayMenuModel menu;
  if (auto* notices = app.try_state<NoticeStore>()) menu.notice = tray_notice(notices->active());
  if (auto* transcription = app.try_state<TranscriptionManager>()) {
    menu.model_loaded = transcription->loaded_model_info().has_value();
    menu.jobs_busy = transcription->is_file_transcribing();
  }
  if (auto* models = app.try_state<ModelManager>()) {
    menu.models = tray_models(models->downloaded_models());
    // The language menu is built only while idle, and only when the selected model is known;
    // otherwise it stays empty.
    if (activity == TrayActivity::Idle) {
      if (auto model = models->get_model_info(settings.selected_model)) {
        const auto& detector = language_detector_entry();
        menu.language = tray_language_menu(
            settings, *model, detector ? detector->languages : std::vector<std::string>{},
            models->language_detector_path().has_value());
      }
    }
  }
  menu.selected_model = settings.selected_model;
  menu.app_language = settings.app_language;
  menu.busy = activity != TrayActivity::Idle;
  menu.update_checks_enabled = settings.update_checks_enabled;
  // Depends on menu.notice, so it must follow the notice lookup and come before the menu is moved
  // out.
  std::string icon(tray_icon_path(activity, menu.notice.has_value(), light));
  return TraySnapshot{std::move(menu), std::move(icon)};
}

// The closure copies the app handle but carries no snapshot, so a snapshot stored between the
// dispatch and the apply can still be the one shown.
Status dispatch_tray_apply(const shell::AppHandle& app) {
  return app.run_on_main_thread([app] { apply_tray_snapshot(app); });
}

// A missing icon is turned into an error value, so it is logged the same way as a failed shell
// call.
void set_tray_visibility(const shell::AppHandle& app, bool visible) {
  const std::optional<shell::TrayIcon> tray = app.tray();
  const Status done =
      tray ? tray->set_visible(visible) : fail(ErrorKind::NotFound, "the tray icon does not exist");
  if (done) NORU_INFO(kTrayTarget, "Tray visibility set to: {}", visible);
  else NORU_ERROR(kTrayTarget, "Failed to set tray visibility: {}", done.error().message);
}

bool system_uses_light_theme(const shell::AppHandle& app) {
  // Tests whether the registry has a value, not whether it is true: a stored "dark" returns false
  // here without asking the window.
  if (std::optional<bool> light = read_system_uses_light_theme()) return *light;
  const auto window = app.get_webview_window(kMainWindowLabel);
  if (!window) return false;
  const Result<shell::Theme> theme = window->theme();
  return theme && *theme == shell::Theme::Light;
}

// Relies on the newest-first order: for a non-error A followed by errors B and C it returns B, and
// without any error it returns A.
std::optional<NoticeCode> tray_notice(const std::vector<Notice>& notices) {
  const auto error = std::find_if(notices.begin(), notices.end(),
                                  [](const Notice& n) { return n.level == NoticeLevel::error; });
  if (error != notices.end()) return error->code;
  if (!notices.empty()) return notices.front().code;
  return std::nullopt;
}

std::vector<TrayChoice> tray_models(std::vector<TrayChoice> downloaded) {
  sort_by_name(downloaded);
  return downloaded;
}

std::optional<TrayLanguageMenu> tray_language_menu(const AppSettings& settings,
                                                   const ModelInfo& model,
                                                   const std::vector<std::string>& detector_labels,
                                                   bool detector_present) {
  if (!model.supports_language_selection) return std::nullopt;
  const LanguageStatus status =
      resolve_language_status(settings, &model, detector_labels, detector_present);
  TrayLanguageMenu menu;
  // Only Selected and Auto offer the automatic choice. The last branch takes any remaining
  // alternative and needs it to have a `language` member.
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, LanguageStatus::Selected>) {
          menu.current = normalize_language_code(s.language);
          menu.auto_available = true;
        } else if constexpr (std::is_same_v<S, LanguageStatus::Auto>) {
          menu.current = "auto";
          menu.auto_available = true;
        } else if constexpr (std::is_same_v<S, LanguageStatus::DetectorMissing>) {
          menu.current = normalize_language_code(s.fallback);
        } else {
          menu.current = normalize_language_code(s.language);
        }
      },
      status.value);

  // Different spellings may normalize to one code, so duplicates are dropped here; otherwise a
  // language could be listed twice.
  std::vector<std::string> model_codes;
  for (const std::string& language : model.supported_languages) {
    std::string code = normalize_language_code(language);
    if (std::find(model_codes.begin(), model_codes.end(), code) == model_codes.end())
      model_codes.push_back(std::move(code));
  }
  // Skips languages the model does not support and those already suggested. The name is looked up
  // before the code is moved from.
  auto offer_suggested = [&](std::string_view language) {
    std::string code = normalize_language_code(language);
    if (std::find(model_codes.begin(), model_codes.end(), code) == model_codes.end() ||
        contains(menu.suggested, code))
      return;
    std::string name = language_display_name(code);
    menu.suggested.emplace_back(std::move(code), std::move(name));
  };
  // Suggestions keep the order of the settings, with the current language added last if absent.
  // For model codes en, fr, de, spoken fr and current en, this gives fr, en, and leaves de for the
  // others.
  for (const std::string& language : settings.spoken_languages) offer_suggested(language);
  if (menu.current != "auto") offer_suggested(menu.current);
  for (const std::string& code : model_codes)
    if (!contains(menu.suggested, code))
      menu.others.emplace_back(code, language_display_name(code));
  sort_by_name(menu.others);

  // Automatic counts as a choice: one language alone gives 1 and no menu, while one language plus
  // automatic gives 2 and a menu.
  const std::size_t choices =
      menu.suggested.size() + menu.others.size() + (menu.auto_available ? 1 : 0);
  if (choices < 2) return std::nullopt;
  return menu;
}

}  // namespace noru
