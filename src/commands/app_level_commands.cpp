/*
 * Carries out the application-wide commands as thin handlers over the settings store, the folder
 * lookup, the managers and the main window. Folder commands share helpers that put context before
 * a failure's message and keep its kind; NORU_TRY passes such a failure on before anything is
 * opened. Handlers that need settings load them on each call and change them through
 * update_settings, so no copy is kept between calls.
 */
#include "commands/app_level_commands.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "core/log/log.h"
#include "core/utf/utf.h"
#include "folders/folders.h"
#include "main_window/main_window.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/language_status.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/settings_store.h"
#include "shell/plugins/plugins.h"
#include "utils/utils.h"

namespace noru {
namespace {

namespace fs = std::filesystem;

// For display only. Bytes that are not valid UTF-8 are replaced, so the text may no longer name
// the folder and must not be turned back into a path.
std::string path_text(const fs::path& path) { return utf::decode_lossy(path.string()); }

Result<fs::path> app_data_dir(const shell::AppHandle& app) {
  auto dir = resolve_app_data_dir(app);
  if (!dir)
    return fail(dir.error().kind, "Failed to get app data directory: {}", dir.error().message);
  return dir;
}

Result<fs::path> log_dir(const shell::AppHandle& app) {
  auto dir = resolve_log_dir(app);
  if (!dir) return fail(dir.error().kind, "Failed to get log directory: {}", dir.error().message);
  return dir;
}

// The folder in the desktop's file manager; `what` names it in the failure.
Status open_folder(const shell::AppHandle& app, const fs::path& dir, std::string_view what) {
  // The path itself, not its text: a name that is not UTF-8 must still open.
  if (auto opened = shell::open_path(app, dir); !opened)
    return fail(opened.error().kind, "Failed to open {}: {}", what, opened.error().message);
  return {};
}

}  // namespace

// ---- Folders, logging and updates ----

Result<std::string> get_app_dir_path(const shell::AppHandle& app) {
  // map converts the path on success alone; a failure goes through unchanged.
  return app_data_dir(app).map(path_text);
}

Result<std::string> get_log_dir_path(const shell::AppHandle& app) {
  return log_dir(app).map(path_text);
}

Status open_recordings_folder(const shell::AppHandle& app) {
  const fs::path dir = NORU_TRY(app_data_dir(app));
  // The subfolder is only named here, not created.
  return open_folder(app, dir / "recordings", "recordings folder");
}

Status open_log_dir(const shell::AppHandle& app) {
  const fs::path dir = NORU_TRY(log_dir(app));
  return open_folder(app, dir, "log directory");
}

Status open_app_data_dir(const shell::AppHandle& app) {
  const fs::path dir = NORU_TRY(app_data_dir(app));
  return open_folder(app, dir, "app data directory");
}

// The running filter changes first, then the stored setting. The count runs against the enum: a
// level at position 3 gives 5 - 3 = 2, so two levels pass. Relaxed order is enough because no
// other data is published with this number.
Status set_log_level(const shell::AppHandle& app, LogLevel level) {
  // Trace is position 0 and lets all five levels through; error lets only errors through.
  log::FILE_LOG_LEVEL.store(static_cast<std::uint8_t>(5 - static_cast<int>(level)),
                            std::memory_order_relaxed);
  update_settings(app, [&](AppSettings& s) { s.log_level = level; });
  return {};
}

Status trigger_update_check(const shell::AppHandle& app) {
  return detail::trigger_update_check(app, is_update_checks_locked());
}

Result<bool> is_laptop(const shell::AppHandle&) { return false; }

namespace detail {

Status trigger_update_check(const shell::AppHandle& app, bool update_checks_locked) {
  // A skipped check is reported as success, so the caller can't tell it from one that was sent.
  // The setting is loaded on each call and takes effect at once.
  if (!load_or_create_app_settings(app).update_checks_enabled || update_checks_locked) return {};
  // The payload is JSON text, so an event without data carries "null".
  return app.emitter().emit("check-for-updates", "null");
}

}  // namespace detail

// ---- The window, settings and onboarding ----

Status show_main_window_command(const shell::AppHandle& app) {
  show_main_window(app);
  return {};
}

Result<AppSettings> get_app_settings(const shell::AppHandle& app) {
  return load_or_create_app_settings(app);
}

Result<AppSettings> get_default_settings_command(const shell::AppHandle&) {
  return get_default_settings();
}

Status complete_onboarding(const shell::AppHandle& app) {
  update_settings(app, [](AppSettings& s) { s.onboarding_completed = true; });
  return {};
}

// Matches fetch_post_process_models, which refuses the "apple_intelligence" provider outright.
bool check_apple_intelligence_available(const shell::AppHandle&) { return false; }

// ---- The model, language and pipeline status ----

bool is_language_detector_downloaded(const shell::AppHandle&, ModelManager* models) {
  // A path that can be given counts as downloaded; the path itself is not needed.
  return models->language_detector_path().has_value();
}

LanguageStatus get_language_status(const shell::AppHandle& app, const std::string& model_id,
                                   ModelManager* models) {
  const AppSettings settings = load_or_create_app_settings(app);
  const std::optional<ModelInfo> model = models->get_model_info(model_id);
  const auto& detector = language_detector_entry();
  // Without a detector entry in the catalog the label list is empty, and the status is still
  // computed.
  const std::vector<std::string> labels =
      detector ? detector->languages : std::vector<std::string>{};
  // The pointer refers to the local optional above, so it is valid for this call alone and must
  // not be kept by the result.
  return resolve_language_status(settings, model ? &*model : nullptr, labels,
                                 models->language_detector_path().has_value());
}

void set_model_unload_timeout(const shell::AppHandle& app, ModelUnloadTimeout timeout) {
  update_settings(app, [&](AppSettings& s) { s.model_unload_timeout = timeout; });
}

Result<ModelLoadStatus> get_model_load_status(const shell::AppHandle&,
                                              TranscriptionManager* transcription) {
  // Loaded means that the manager has details of a loaded model; the name is asked for separately
  // and may be absent.
  return ModelLoadStatus{transcription->loaded_model_info().has_value(),
                         transcription->get_current_model()};
}

Status unload_model_manually(const shell::AppHandle&, TranscriptionManager* transcription) {
  // Must come before the unload, or the model could be taken away from a file being transcribed.
  if (transcription->is_file_transcribing())
    return fail(ErrorKind::Unavailable, "The model can't change while a file is transcribing");
  // The main thread must not block on the engine: its acknowledgement is not awaited.
  (void)transcription->unload_model();
  // Success means that the unload was requested, not that it has finished.
  return {};
}

void cancel_operation(const shell::AppHandle& app) { cancel_current_operation(app); }

}  // namespace noru
