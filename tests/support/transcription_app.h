#pragma once
// An application over a temporary folder with what a transcription needs: the notice store,
// the history, the model registry holding the tone model, and a transcription manager on the
// application's fake clock whose workers run the scripted engine (the real stand-in engine
// where nothing is scripted). The including test defines NORU_TEST_WORKER, the worker's path.

#include <filesystem>
#include <fstream>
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
#include "managers/transcription/transcription_manager.h"
#include "notices/notice_store.h"
#include "settings/settings_store.h"
#include "settings_app.h"
#include "speech_signal/speech_signal.h"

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

struct TranscriptionApp {
  TranscriptionApp() {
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
    update_settings(*app.handle, [](AppSettings& s) {
      s.selected_model = std::string(kToneModel);
      s.vad_backend = VadBackend::Earshot;
    });
    history = std::make_shared<HistoryManager>(HistoryManager::open(*app.handle).value());
    app.handle->manage(history);
  }

  [[nodiscard]] Status write_model(const gguf::GgufFile& file) const {
    return gguf::write_gguf(app.dir / "models" / (std::string(kToneModel) + ".gguf"), file);
  }
  // What the engine of every worker started from now on does (kelvano_testing.h).
  void script(const nlohmann::json& scenario) {
    std::ofstream(app.dir / "scenario.json") << scenario.dump();
  }

  // The model registry and the manager, both managed; no model loaded.
  std::shared_ptr<TranscriptionManager> start_manager() {
    ModelManagerOptions model_options;
    model_options.hub_roots = [root = app.dir / "hub"] {
      return std::vector<std::filesystem::path>{root};
    };
    models = ModelManager::create(*app.handle, std::move(model_options)).value();
    app.handle->manage(models);
    TranscriptionManagerOptions options;
    options.engine.supervisor.log_level = [] { return std::uint8_t{1}; };
    options.engine.supervisor.worker_command_for_tests =
        engine_supervisor::WorkerCommandForTests{app.dir / "worker.sh", {}};
    options.make_vad_backend = [handle = *app.handle](VadBackend backend) {
      return vad::create_vad_backend(backend, handle);
    };
    options.clock = &app.control.clock();
    options.is_emulated_on_arm64 = [] { return false; };
    manager = TranscriptionManager::create(*app.handle, models, std::move(options));
    app.handle->manage(manager);
    return manager;
  }

  SettingsApp app{shell::testing::Control::Mode::Manual, true};
  Status model_written;  // of the tone model, at construction
  std::shared_ptr<HistoryManager> history;
  std::shared_ptr<ModelManager> models;
  std::shared_ptr<TranscriptionManager> manager;
};

}  // namespace noru::test_support
