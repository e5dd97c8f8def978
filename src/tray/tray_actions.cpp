#include "tray/tray_actions.h"

#include <optional>
#include <utility>

#include "core/log/log.h"
#include "core/thread/thread.h"
#include "core/unicode/unicode.h"
#include "folders/folders.h"
#include "logging/logging.h"
#include "main_window/main_window.h"
#include "managers/history/history_manager.h"
#include "managers/model/model_manager.h"
#include "managers/model/model_selection.h"
#include "managers/model/transcription_control.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/settings_changed.h"
#include "settings/settings_store.h"
#include "shell/plugins/plugins_win32.h"
#include "tray/tray.h"
#include "tray/tray_menu.h"

namespace noru {
namespace {

constexpr std::string_view kFileTranscribing =
    "The model can't change while a file is transcribing";

// The newest dictation (imports have a source name) whose transcript is not empty.
constexpr std::string_view kLastDictationQuery =
    "SELECT id, file_name, timestamp, saved, title, transcription_text, post_processed_text, "
    "post_process_prompt, post_process_requested, source_name, language, language_source "
    "FROM transcription_history WHERE transcription_text != '' AND source_name IS NULL "
    "ORDER BY timestamp DESC LIMIT 1";

void unload_model_via_tray(const shell::AppHandle& app) {
  auto* transcription = app.try_state<TranscriptionManager>();
  if (transcription == nullptr || !transcription->loaded_model_info()) {
    NORU_WARN(kAppLogTarget, "No model is currently loaded.");
    return;
  }
  if (transcription->is_file_transcribing()) {
    NORU_WARN(kAppLogTarget, "{}", kFileTranscribing);
    return;
  }
  // The engine's acknowledgement is not awaited: the main thread must not block on it.
  (void)transcription->unload_model();
  NORU_INFO(kAppLogTarget, "Model unloaded via tray.");
}

Result<std::optional<HistoryEntry>> last_dictation(const shell::AppHandle& app) {
  const auto* history = app.try_state<HistoryManager>();
  if (history == nullptr) return fail(ErrorKind::Unavailable, "the history is not available");
  sqlite::Connection db = NORU_TRY(history->get_connection());
  sqlite::Statement statement = NORU_TRY(db.prepare(kLastDictationQuery));
  if (!NORU_TRY(statement.step())) return std::optional<HistoryEntry>();
  return std::optional<HistoryEntry>(NORU_TRY(HistoryManager::map_history_entry(statement)));
}

// The tray's model menu, on a thread of its own: logs the outcome and refreshes the tray.
void switch_model_via_tray(const shell::AppHandle& app, const std::string& id) {
  auto* models = app.try_state<ModelManager>();
  auto* transcription = app.try_state<TranscriptionControl>();
  if (!models || !transcription)
    NORU_DEBUG(kAppLogTarget, "Model switch via tray skipped: the model services are not ready");
  else if (auto switched = switch_active_model(app, *models, *transcription, id))
    NORU_INFO(kAppLogTarget, "Model switched to {} via tray.", id);
  else NORU_ERROR(kAppLogTarget, "Failed to switch model via tray: {}", switched.error().message);
  request_tray_sync(app);  // whatever the outcome: the menu's check marks follow the settings
}

}  // namespace

void detail::select_model_via_tray(const shell::AppHandle& app, std::string id,
                                   ThreadFactory& threads) {
  if (load_or_create_app_settings(app).selected_model == id) return;
  auto thread = start_thread(threads, "tray-model", [app, id](std::stop_token) mutable {
    // The handle goes with the switch, not with the closure: nothing of the application
    // stays on this thread once the switch has returned.
    const shell::AppHandle owned = std::move(app);
    switch_model_via_tray(owned, id);
  });
  if (!thread) {
    NORU_ERROR(kAppLogTarget, "Failed to switch model via tray: {}", thread.error().message);
    return;
  }
  // NOTE: a model load may take minutes and nobody waits for it; the switch logs its outcome
  // and syncs the tray itself.
  thread->detach();
}

namespace {

void select_language_via_tray(const shell::AppHandle& app, std::string_view code) {
  if (auto set = set_selected_language(app, code); !set) {
    NORU_ERROR(kAppLogTarget, "Failed to switch language via tray: {}", set.error().message);
    return;
  }
  NORU_INFO(kAppLogTarget, "Language switched to {} via tray.", code);
  // A check item marks itself when chosen, so the menu is rebuilt even when its model did not
  // change: the marks go back to where the settings put them.
  request_tray_refresh(app);
}

}  // namespace

Status set_selected_language(const shell::AppHandle& app, std::string_view language) {
  update_settings(app, [&](AppSettings& s) { s.selected_language = std::string(language); });
  request_tray_sync(app);
  emit_settings_changed(app, "selected_language", language);
  return {};
}

void handle_tray_menu_event(const shell::AppHandle& app, const std::string& id,
                            const CancelOperation& cancel_operation) {
  if (id == "quit") return app.exit(0);
  if (id == "settings" || id == "notice") return show_main_window(app);
  if (id == "cancel") {
    if (cancel_operation) cancel_operation(app);
    return;
  }
  if (id == "unload_model") return unload_model_via_tray(app);
  if (id == "check_updates") return detail::check_updates_via_tray(app, updater_disabled_by_env());
  if (id == "copy_last_transcript") return copy_last_transcript_to_clipboard(app);
  const std::string_view chosen(id);
  if (chosen.starts_with(kModelSelectPrefix))
    return detail::select_model_via_tray(app, std::string(chosen.substr(kModelSelectPrefix.size())),
                                         default_thread_factory());
  if (chosen.starts_with(kLanguageSelectPrefix))
    return select_language_via_tray(app, chosen.substr(kLanguageSelectPrefix.size()));
}

shell::TrayMenuEventHandler tray_menu_event_handler(CancelOperation cancel_operation) {
  return [cancel_operation = std::move(cancel_operation)](const shell::AppHandle& app,
                                                          const std::string& id) {
    handle_tray_menu_event(app, id, cancel_operation);
  };
}

void handle_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event) {
  using shell::TrayIconEventKind;
  if (event.button != shell::MouseButton::Left) return;
  const bool released_click =
      event.kind == TrayIconEventKind::Click && event.button_state == shell::MouseButtonState::Up;
  if (released_click || event.kind == TrayIconEventKind::DoubleClick) show_main_window(app);
}

void copy_last_transcript_to_clipboard(const shell::AppHandle& app) {
  auto entry = last_dictation(app);
  if (!entry) {
    NORU_ERROR(kTrayTarget, "Failed to fetch last completed transcription entry: {}",
               entry.error().message);
    return;
  }
  if (!*entry) {
    NORU_WARN(kTrayTarget, "No completed transcription history entries available for tray copy.");
    return;
  }
  // A post-processed text wins even when empty: the raw text is not what the user kept.
  const std::string& text =
      (*entry)->post_processed_text ? *(*entry)->post_processed_text : (*entry)->transcription_text;
  if (unicode::trim_white_space(text).empty()) {
    NORU_WARN(kTrayTarget, "Last completed transcription is empty; skipping tray copy.");
    return;
  }
  if (auto written = shell::write_clipboard_text(text, app.clock()); !written) {
    NORU_ERROR(kTrayTarget, "Failed to copy last transcript to clipboard: {}",
               written.error().message);
    return;
  }
  NORU_INFO(kTrayTarget, "Copied last transcript to clipboard via tray.");
}

std::function<void(const shell::Event&)> refresh_tray_listener(shell::AppHandle app) {
  return [app = std::move(app)](const shell::Event&) { request_tray_sync(app); };
}

void listen_for_tray_refresh(const shell::AppHandle& app) {
  for (std::string_view event : kTrayRefreshEvents)
    app.emitter().listen(std::string(event), refresh_tray_listener(app));
}

namespace detail {

void check_updates_via_tray(const shell::AppHandle& app, bool updater_disabled) {
  if (!load_or_create_app_settings(app).update_checks_enabled || updater_disabled) return;
  show_main_window(app);
  (void)app.emitter().emit("check-for-updates", "null");
}

}  // namespace detail

}  // namespace noru
