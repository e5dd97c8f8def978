#pragma once
// The model commands of the web UI (list, select, rescan, cancel, delete, retired models).

#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "managers/model/model_info.h"
#include "managers/model/model_manager.h"
#include "managers/model/retired_models.h"
#include "managers/model/transcription_control.h"

namespace noru {

inline constexpr const char* kModelCommandsTarget = "noru_app_lib::commands::models";

// Fallible by contract; nothing in the registry's listing fails today.
Result<std::vector<ModelInfo>> get_available_models(const shell::AppHandle& app,
                                                    ModelManager* models);
// None (null) for an id no model has.
Result<std::optional<ModelInfo>> get_model_info(const shell::AppHandle& app,
                                                const std::string& model_id, ModelManager* models);
Status set_active_model(const shell::AppHandle& app, const std::string& model_id,
                        ModelManager* models, TranscriptionControl* transcription);
std::string get_current_model(const shell::AppHandle& app);
std::optional<std::string> get_transcription_model_status(const shell::AppHandle& app,
                                                          TranscriptionControl* transcription);
bool is_model_loading(const shell::AppHandle& app, TranscriptionControl* transcription);
Status rescan_local_models(const shell::AppHandle& app, ModelManager* models);
void cancel_download(const shell::AppHandle& app, const std::string& model_id,
                     ModelManager* models);
// The downloads run on a download thread of their own; they answer when the download ends.
// A failure is logged and sent as "model-download-failed" {error, model_id}, except the refusal
// of a second download of a model that is already downloading.
Status download_model(const shell::AppHandle& app, const std::string& model_id,
                      ModelManager* models);
Status download_language_detector(const shell::AppHandle& app, ModelManager* models);
// Unloads and deselects the selected model first; refused while it downloads or, when it is
// the selected one, while a file transcribes.
Status delete_model(const shell::AppHandle& app, const std::string& model_id, ModelManager* models,
                    TranscriptionControl* transcription);
Status delete_retired_model(const shell::AppHandle& app, const std::string& model_id,
                            ModelManager* models);
std::vector<RetiredModel> get_retired_models(const shell::AppHandle& app, ModelManager* models);

void register_model_commands(CommandDispatcher& dispatcher);

}  // namespace noru
