#pragma once
// Switching the selected model: the model commands' and the tray's model menu's one step.

#include <string>

#include "core/error/error.h"
#include "managers/model/model_manager.h"
#include "managers/model/transcription_control.h"
#include "shell/app_handle.h"

namespace noru {

// Makes `id` the selected model: refused while a file transcribes or another load runs; loads
// it unless the unload policy is "immediately"; a failed load raises a notice and puts the
// previous selection back. Blocks while the model loads.
Status switch_active_model(const shell::AppHandle& app, ModelManager& models,
                           TranscriptionControl& transcription, const std::string& id);

}  // namespace noru
