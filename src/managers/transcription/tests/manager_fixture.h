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
#include "speech_signal/speech_signal.h"
#include "transcription_app.h"

namespace noru::transcription_tests {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using noru::test_support::eventually;

inline constexpr std::string_view kModel = test_support::kToneModel;

inline std::vector<float> speech(std::string_view text, std::string_view language = "") {
  return speech_signal::encode_speech(text, language, 16000);
}

class Manager : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tone.model_written); }

  void write_model(const gguf::GgufFile& file) { ASSERT_TRUE(tone.write_model(file)); }
  // The scenario of the workers started from now on.
  void script(const Json& scenario) { tone.script(scenario); }

  std::shared_ptr<TranscriptionManager> make(bool emulated = false) {
    auto made = tone.make_models();
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    models = *made;
    return TranscriptionManager::create(*app.handle, models, tone.manager_options(clock, emulated));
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
  test_support::ToneWorkspace tone;
  test_support::SettingsApp& app = tone.app;
  std::shared_ptr<ModelManager> models;
};

}  // namespace noru::transcription_tests
