#pragma once
// The application-level commands: folders, logging and updates; the window, settings and
// onboarding; the model, language and pipeline status; and the few the dispatcher carries out
// itself. Each is a handler the command table binds; all run on the main thread unless the
// table says otherwise.

#include <optional>
#include <string>

#include "audio_toolkit/text/language_policy.h"
#include "core/error/error.h"
#include "core/format/record.h"
#include "core/json/json.h"
#include "settings/enums.h"
#include "settings/reading.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace noru {

class ModelManager;
class TranscriptionManager;
class TranscriptionJobQueue;

// What `get_model_load_status` answers.
struct ModelLoadStatus {
  bool is_loaded = false;
  std::optional<std::string> current_model;
};

constexpr auto describe(const ModelLoadStatus*) {
  return format::record("ModelLoadStatus", format::field("is_loaded", &ModelLoadStatus::is_loaded),
                        format::field("current_model", &ModelLoadStatus::current_model));
}

// The reader of `set_log_level`'s `level`: a name in any letter case, or 1 (trace) to 5 (error).
struct ReadLogLevel {
  Result<LogLevel> operator()(json::Source& in) const { return read_log_level(in); }
};

// Folders, logging and updates.
Result<std::string> get_app_dir_path(const shell::AppHandle& app);
Result<std::string> get_log_dir_path(const shell::AppHandle& app);
Status open_recordings_folder(const shell::AppHandle& app);
Status open_log_dir(const shell::AppHandle& app);
Status open_app_data_dir(const shell::AppHandle& app);
// Sets the file and live-view filter at once and stores the level for the next start.
Status set_log_level(const shell::AppHandle& app, LogLevel level);
// Asks the main window's update logic for a check: "check-for-updates" to every window, unless
// the setting is off or the environment locks update checks.
Status trigger_update_check(const shell::AppHandle& app);
Result<bool> is_laptop(const shell::AppHandle& app);

// The window, settings and onboarding.
Status show_main_window_command(const shell::AppHandle& app);
Result<AppSettings> get_app_settings(const shell::AppHandle& app);
Result<AppSettings> get_default_settings_command(const shell::AppHandle& app);
Status complete_onboarding(const shell::AppHandle& app);
bool check_apple_intelligence_available(const shell::AppHandle& app);

// The model, language and pipeline status.
bool is_language_detector_downloaded(const shell::AppHandle& app, ModelManager* models);
// An id the registry does not know still gets a status, computed without a model record.
LanguageStatus get_language_status(const shell::AppHandle& app, const std::string& model_id,
                                   ModelManager* models);
// Only stores the setting: the idle watcher reads it at its next wake-up.
void set_model_unload_timeout(const shell::AppHandle& app, ModelUnloadTimeout timeout);
Result<ModelLoadStatus> get_model_load_status(const shell::AppHandle& app,
                                              TranscriptionManager* transcription);
// Refused while a background file transcription is queued or runs; does not wait for the
// engine's acknowledgement.
Status unload_model_manually(const shell::AppHandle& app, TranscriptionManager* transcription);
void cancel_operation(const shell::AppHandle& app);

namespace detail {
// trigger_update_check with the updater gate given, which the process reads only once.
Status trigger_update_check(const shell::AppHandle& app, bool update_checks_locked);
}  // namespace detail

}  // namespace noru
