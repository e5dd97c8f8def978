#pragma once
// A transcription manager over a small speech model, "tone" (selected in the settings), in the
// models folder of a settings application with folders; its workers run the stand-in engine.

#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "gguf_writer/gguf_writer.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/settings_store.h"
#include "settings_app.h"

namespace noru::test_support {

// Not managed: the caller manages it where it wants it. `worker` is the test worker program
// (NORU_TEST_WORKER). The manager keeps the app's own clock, as it may outlive the caller.
inline std::shared_ptr<TranscriptionManager> make_tone_transcription(
    SettingsApp& app, const std::filesystem::path& worker) {
  std::filesystem::create_directories(app.dir / "models");
  std::filesystem::create_directories(app.dir / "hub");
  EXPECT_TRUE(gguf::write_gguf(app.dir / "models" / "tone.gguf",
                               gguf::speech_model("Tone", "canary", {"en"})));
  update_settings(*app.handle, [](AppSettings& s) { s.selected_model = "tone"; });
  ModelManagerOptions model_options;
  model_options.hub_roots = [root = app.dir / "hub"] {
    return std::vector<std::filesystem::path>{root};
  };
  auto models = ModelManager::create(*app.handle, std::move(model_options));
  EXPECT_TRUE(models) << (models ? "" : models.error().message);
  TranscriptionManagerOptions options;
  options.engine.supervisor.log_level = [] { return std::uint8_t{1}; };
  options.engine.supervisor.worker_command_for_tests =
      engine_supervisor::WorkerCommandForTests{worker, {}};
  options.clock = &app.control.clock();
  options.is_emulated_on_arm64 = [] { return false; };
  return TranscriptionManager::create(*app.handle, *models, std::move(options));
}

}  // namespace noru::test_support
