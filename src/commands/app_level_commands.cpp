#include "commands/app_level_commands.h"

namespace noru {
namespace {

Error not_built() { return Error{ErrorKind::Internal, "not built yet"}; }

}  // namespace

Result<std::string> get_app_dir_path(const shell::AppHandle&) { return tl::unexpected(not_built()); }
Result<std::string> get_log_dir_path(const shell::AppHandle&) { return tl::unexpected(not_built()); }
Status open_recordings_folder(const shell::AppHandle&) { return tl::unexpected(not_built()); }
Status open_log_dir(const shell::AppHandle&) { return tl::unexpected(not_built()); }
Status open_app_data_dir(const shell::AppHandle&) { return tl::unexpected(not_built()); }
Status set_log_level(const shell::AppHandle&, LogLevel) { return tl::unexpected(not_built()); }
Status trigger_update_check(const shell::AppHandle&) { return tl::unexpected(not_built()); }
Result<bool> is_laptop(const shell::AppHandle&) { return false; }
Status show_main_window_command(const shell::AppHandle&) { return tl::unexpected(not_built()); }
Result<AppSettings> get_app_settings(const shell::AppHandle&) { return tl::unexpected(not_built()); }
Result<AppSettings> get_default_settings_command(const shell::AppHandle&) {
  return tl::unexpected(not_built());
}
Status complete_onboarding(const shell::AppHandle&) { return tl::unexpected(not_built()); }
bool check_apple_intelligence_available(const shell::AppHandle&) { return false; }
bool is_language_detector_downloaded(const shell::AppHandle&, ModelManager*) { return false; }
LanguageStatus get_language_status(const shell::AppHandle&, const std::string&, ModelManager*) {
  return {};
}
void set_model_unload_timeout(const shell::AppHandle&, ModelUnloadTimeout) {}
Result<ModelLoadStatus> get_model_load_status(const shell::AppHandle&, TranscriptionManager*) {
  return tl::unexpected(not_built());
}
Status unload_model_manually(const shell::AppHandle&, TranscriptionManager*) {
  return tl::unexpected(not_built());
}
void cancel_operation(const shell::AppHandle&) {}

}  // namespace noru
