#pragma once
// What the desktop application keeps for its whole run besides its windows: the four managers,
// the tray's state, icon and model-event subscriptions, the autostart registration and the
// hidden recording overlay. Built once by the set-up hook, on the main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "audio_toolkit/vad/in_process_engine.h"
#include "core/error/error.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/history/history_manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "shell/app_handle.h"

namespace noru {

// How each manager is made. Each may fail; its error ends the start-up.
struct CoreServiceFactories {
  std::function<Result<std::shared_ptr<ModelManager>>(const shell::AppHandle&)> model_manager;
  std::function<Result<std::shared_ptr<TranscriptionManager>>(const shell::AppHandle&,
                                                              std::shared_ptr<ModelManager>)>
      transcription_manager;
  // Gets the transcription manager whose live preview the recordings feed.
  std::function<Result<std::shared_ptr<audio::AudioRecordingManager>>(
      const shell::AppHandle&, std::shared_ptr<TranscriptionManager>)>
      recording_manager;
  std::function<Result<HistoryManager>(const shell::AppHandle&)> history_manager;
};

// The program's managers, with `engine`'s in-process detectors. The recording manager opens
// the real microphone and sends its levels to the overlay. Those that cannot fail do not.
CoreServiceFactories program_core_services(InProcessEngine engine);

// The transcription manager's options in the program: `engine`'s detectors, and its load
// failures shown on the overlay.
TranscriptionManagerOptions transcription_options(const shell::AppHandle& app,
                                                  const InProcessEngine& engine);

// Manages `transcription` as itself and as the two interfaces its commands look up.
void manage_transcription_manager(const shell::AppHandle& app,
                                  std::shared_ptr<TranscriptionManager> transcription);

// Main thread, once. Makes the managers (models, transcription, recording, history), manages
// them (recording first) with the tray's state, builds the tray icon in the theme's idle image
// and asks for its first sync, hides it when the settings say so, keeps the tray in step with
// the models, applies the autostart setting and builds the hidden overlay window (browser data
// in `portable_data_dir` when given). A manager that cannot be made writes "<step>: <error>"
// to standard error and ends the start-up with that error, as a tray icon that cannot be built
// does with its own; the steps after it do not run, and what was managed stays.
Status start_core_services(const shell::AppHandle& app, const CoreServiceFactories& factories,
                           const std::optional<std::filesystem::path>& portable_data_dir);

}  // namespace noru
