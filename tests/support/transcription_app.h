#pragma once
// An application over a temporary folder with what a transcription needs: the notice store,
// the history, the model registry holding the tone model, and a transcription manager on the
// application's fake clock whose workers run the scripted engine (the real stand-in engine
// where nothing is scripted). The including test defines NORU_TEST_WORKER, the worker's path.

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_toolkit/vad/vad_backend.h"
#include "gguf_writer/gguf_writer.h"
#include "managers/history/history_manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/live_transcription.h"
#include "managers/transcription/transcription_manager.h"
#include "managers/transcription_jobs/transcription_job.h"
#include "notices/notice_store.h"
#include "settings/settings_store.h"
#include "settings_app.h"
#include "speech_signal/speech_signal.h"
#include "typed_events.h"

namespace noru::test_support {

inline constexpr std::string_view kToneModel = "tone";

// 16 kHz tone speech `seconds` long or a little more: sentences parted by pauses of two to
// five seconds, and their text.
inline std::pair<std::vector<float>, std::string> long_talk(int seconds) {
  const std::vector<std::string> sentences = {
      "the quick brown fox jumps over the lazy dog.", "pack my box with five dozen liquor jugs.",
      "how vexingly quick daft zebras jump.", "sphinx of black quartz judge my vow."};
  std::vector<float> audio;
  std::string text;
  for (int round = 0; audio.size() < static_cast<std::size_t>(seconds) * 16000; ++round) {
    const std::string& s = sentences[static_cast<std::size_t>(round) % sentences.size()];
    const auto burst = speech_signal::encode_speech(s, "", 16000);
    audio.insert(audio.end(), burst.begin(), burst.end());
    audio.insert(audio.end(), static_cast<std::size_t>((2 + round % 4) * 16000), 0.0f);
    text += (text.empty() ? "" : " ") + s;
  }
  return {std::move(audio), std::move(text)};
}

// The folder, the tone model, the scripted worker, the notice store and the settings that a
// transcription manager needs; the manager is the caller's to make, on any clock.
struct ToneWorkspace {
  ToneWorkspace() {
    namespace fs = std::filesystem;
    fs::create_directories(app.dir / "models");
    fs::create_directories(app.dir / "hub");
    model_written =
        write_model(gguf::speech_model("Tone", "canary", {"en", "de", "zh-Hans", "zh-Hant"}));
    const fs::path script = app.dir / "worker.sh";
    std::ofstream(script) << fmt::format(
        "#!/bin/sh\n[ -f '{0}/scenario.json' ] && export "
        "KELVANO_TEST_SCENARIO='{0}/scenario.json'\n"
        "exec '{1}' \"$@\"\n",
        app.dir.path().string(), NORU_TEST_WORKER);
    fs::permissions(script, fs::perms::owner_all);
    app.handle->manage(std::make_shared<NoticeStore>([](const shell::AppHandle&) {}));
    // What the workspace's code sends: notices, history, background jobs, live text.
    mount_test_typed_events<NoticesChanged, HistoryUpdatePayload, TranscriptionJob,
                            StreamTextEvent>(*app.handle);
    update_settings(*app.handle, [](AppSettings& s) {
      s.selected_model = std::string(kToneModel);
      s.vad_backend = VadBackend::Earshot;
    });
  }

  [[nodiscard]] Status write_model(const gguf::GgufFile& file) const {
    return gguf::write_gguf(app.dir / "models" / (std::string(kToneModel) + ".gguf"), file);
  }
  // What the engine of every worker started from now on does (kelvano_testing.h).
  void script(const nlohmann::json& scenario) const {
    std::ofstream(app.dir / "scenario.json") << scenario.dump();
  }

  // A model registry that looks for models in this folder only.
  Result<std::shared_ptr<ModelManager>> make_models() const {
    ModelManagerOptions options;
    options.hub_roots = [root = app.dir / "hub"] {
      return std::vector<std::filesystem::path>{root};
    };
    return ModelManager::create(*app.handle, std::move(options));
  }
  // A manager's options: the scripted worker, the real detectors, waits on `clock`.
  TranscriptionManagerOptions manager_options(Clock& clock, bool emulated = false) const {
    TranscriptionManagerOptions options;
    options.engine.supervisor.log_level = [] { return std::uint8_t{1}; };
    options.engine.supervisor.worker_command_for_tests =
        engine_supervisor::WorkerCommandForTests{app.dir / "worker.sh", {}};
    options.make_vad_backend = [handle = *app.handle](VadBackend backend) {
      return vad::create_vad_backend(backend, handle);
    };
    options.clock = &clock;
    options.is_emulated_on_arm64 = [emulated] { return emulated; };
    return options;
  }

  SettingsApp app{shell::testing::Control::Mode::Manual, true};
  Status model_written;  // of the tone model, at construction
};

// The workspace with the history, and a managed registry and manager on the application's
// fake clock.
struct TranscriptionApp : ToneWorkspace {
  TranscriptionApp() {
    history = std::make_shared<HistoryManager>(HistoryManager::open(*app.handle).value());
    app.handle->manage(history);
  }

  // The model registry and the manager, both managed; no model loaded.
  std::shared_ptr<TranscriptionManager> start_manager() {
    models = make_models().value();
    app.handle->manage(models);
    TranscriptionManagerOptions options = manager_options(app.control.clock());
    if (adjust_manager) adjust_manager(options);
    manager = TranscriptionManager::create(*app.handle, models, std::move(options));
    app.handle->manage(manager);
    return manager;
  }

  // Changes the manager's options before start_manager makes it.
  std::function<void(TranscriptionManagerOptions&)> adjust_manager;
  std::shared_ptr<HistoryManager> history;
  std::shared_ptr<ModelManager> models;
  std::shared_ptr<TranscriptionManager> manager;
};

}  // namespace noru::test_support
