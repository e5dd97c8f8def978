#pragma once
// A transcription manager over a temporary data folder whose models folder holds the tone
// model, with its workers running the scripted engine (the real stand-in engine where
// nothing is scripted). Shared by the manager's and the live transcription's tests.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_toolkit/vad/vad_backend.h"
#include "core/clock/fake_clock.h"
#include "gguf_writer/gguf_writer.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "noru_test/eventually.h"
#include "noru_test/log_capture.h"
#include "notices/notice_store.h"
#include "settings/settings_store.h"
#include "settings_app.h"
#include "speech_signal/speech_signal.h"

namespace noru::transcription_tests {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using noru::test_support::eventually;

inline constexpr std::string_view kModel = "tone";

inline std::vector<float> speech(std::string_view text, std::string_view language = "") {
  return speech_signal::encode_speech(text, language, 16000);
}

class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app.dir / "models");
    fs::create_directories(app.dir / "hub");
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
      s.selected_model = std::string(kModel);
      s.vad_backend = VadBackend::Earshot;
    });
  }

  void write_model(gguf::GgufFile file) {
    ASSERT_TRUE(gguf::write_gguf(app.dir / "models" / (std::string(kModel) + ".gguf"), file));
  }
  // The scenario of the workers started from now on.
  void script(const Json& scenario) { std::ofstream(app.dir / "scenario.json") << scenario.dump(); }

  std::shared_ptr<TranscriptionManager> make(bool emulated = false) {
    ModelManagerOptions model_options;
    model_options.hub_roots = [root = app.dir / "hub"] { return std::vector<fs::path>{root}; };
    auto made = ModelManager::create(*app.handle, std::move(model_options));
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    models = *made;

    TranscriptionManagerOptions options;
    options.engine.supervisor.log_level = [] { return std::uint8_t{1}; };
    options.engine.supervisor.worker_command_for_tests =
        engine_supervisor::WorkerCommandForTests{app.dir / "worker.sh", {}};
    options.make_vad_backend = [handle = *app.handle](VadBackend backend) {
      return vad::create_vad_backend(backend, handle);
    };
    options.clock = &clock;
    options.is_emulated_on_arm64 = [emulated] { return emulated; };
    return TranscriptionManager::create(*app.handle, models, std::move(options));
  }

  // "event model_id model_name error" of every "model-state-changed" since `from`.
  std::vector<std::string> states(std::size_t from = 0) const {
    std::vector<std::string> out;
    for (const auto& e : app.emitted_since(from)) {
      if (e.event != "model-state-changed") continue;
      const Json p = Json::parse(e.payload);
      auto text = [](const Json& v) {
        return v.is_null() ? std::string("-") : v.get<std::string>();
      };
      out.push_back(fmt::format("{} {} {} {}", text(p["event_type"]), text(p["model_id"]),
                                text(p["model_name"]), text(p["error"])));
    }
    return out;
  }
  std::size_t logged(std::string_view needle) const {
    std::size_t n = 0;
    for (const auto& line : log.lines()) n += line.find(needle) != std::string::npos;
    return n;
  }
  std::vector<Notice> notices() const { return app.handle->state<NoticeStore>().active(); }

  test_support::LogCapture log;
  // Before the app: a manager the app keeps watches this clock until the app goes.
  FakeClock clock;
  test_support::SettingsApp app{shell::testing::Control::Mode::Manual, true};
  std::shared_ptr<ModelManager> models;
};

}  // namespace noru::transcription_tests
