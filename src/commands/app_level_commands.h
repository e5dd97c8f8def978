#pragma once
// The application-level commands: folders, logging and updates; the window, settings and
// onboarding; the model, language and pipeline status; and the few the dispatcher carries out
// itself. Each is a handler the command table binds; all run on the main thread unless the
// table says otherwise.

#include <string>

#include "audio_toolkit/text/language_policy.h"
#include "core/error/error.h"
#include "settings/enums.h"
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

// Folders, logging and updates.
Result<std::string> get_app_dir_path(const shell::AppHandle& app);
Result<std::string> get_log_dir_path(const shell::AppHandle& app);
Status open_recordings_folder(const shell::AppHandle& app);
Status open_log_dir(const shell::AppHandle& app);
Status open_app_data_dir(const shell::AppHandle& app);
Status set_log_level(const shell::AppHandle& app, LogLevel level);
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
LanguageStatus get_language_status(const shell::AppHandle& app, const std::string& model_id,
                                   ModelManager* models);
void set_model_unload_timeout(const shell::AppHandle& app, ModelUnloadTimeout timeout);
Result<ModelLoadStatus> get_model_load_status(const shell::AppHandle& app,
                                              TranscriptionManager* transcription);
Status unload_model_manually(const shell::AppHandle& app, TranscriptionManager* transcription);
void cancel_operation(const shell::AppHandle& app);

}  // namespace noru
