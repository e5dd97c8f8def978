/*
 * Drives the model-based detector against a scripted engine: a generated model file sits in a
 * temporary resource folder, a JSON scenario sets the engine's answers, and a log of calls shows
 * what reached it. The tests create the detector through create_vad_backend, except the stream
 * test, which calls on_model itself to keep a handle on the model. Messages that end in engine
 * text are compared by their start.
 */
#include "audio_toolkit/vad/silero_vad.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_toolkit/vad/smoothed_vad.h"
#include "audio_toolkit/vad/vad_backend.h"
#include "gguf_writer/gguf_writer.h"
#include "kelvano_binding/library.h"
#include "kelvano_scenario.h"
#include "noru_test/temp_dir.h"
#include "shell/testing/control.h"

namespace noru::vad {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The defaults give a model the detector accepts; the tests pass another rate or role to get one
// it must refuse.
gguf::GgufFile vad_model(std::uint32_t sample_rate = 16000, const char* role = "vad") {
  auto file = gguf::speech_model("Silero VAD", "silero", {});
  file.metadata.emplace_back("kelvano.role", gguf::Value::string(role));
  file.metadata.emplace_back("kelvano.sample_rate", gguf::Value::u32(sample_rate));
  return file;
}

// An application whose resource folder holds the VAD model, over the scripted engine.
class SileroVadTest : public ::testing::Test {
 protected:
  // The resource path must be set before the application is built, and the model file must exist
  // before a test creates a detector. The empty scenario leaves the engine's answers at their
  // defaults.
  void SetUp() override {
    fs::create_directories(model_path().parent_path());
    ASSERT_TRUE(gguf::write_gguf(model_path(), vad_model()).has_value());
    shell::Builder builder;
    shell::ShellPaths paths;
    paths.resource_dir = dir_.path();
    builder.paths(std::move(paths));
    app_.emplace(control_.build(builder).value());
    script({});
  }
  // Withdrawn after each test so that one test's script does not answer for the next.
  void TearDown() override { kelvano_scenario::withdraw(); }

  fs::path model_path() const { return dir_.path() / kSileroModelPath; }
  void script(json scenario) {
    ASSERT_EQ(kelvano_scenario::put_in_force(std::move(scenario), dir_.path() / "scenario.json",
                                             dir_.path() / "calls.jsonl"),
              0);
  }
  std::size_t calls(const std::string& name) const {
    return kelvano_scenario::recorded_calls(dir_.path() / "calls.jsonl", name).size();
  }
  Result<std::unique_ptr<VadBackendDetector>> create() {
    return create_vad_backend(VadBackend::Silero, app_->handle());
  }

  // Declared first, so it is destroyed last, after the application that uses the folder.
  test_support::TempDir dir_;
  shell::testing::Control control_;
  std::optional<shell::App> app_;
};

TEST_F(SileroVadTest, OpensTheBundledModelAtItsFrameSize) {
  auto vad = create();
  ASSERT_TRUE(vad.has_value()) << vad.error().message;
  EXPECT_EQ((*vad)->frame_size(), 512u);
  auto smoothed = SmoothedVad::create(VadBackend::Silero, app_->handle());
  ASSERT_TRUE(smoothed.has_value());
  // 450 ms is 7200 samples, or 14.06 frames of 512, so 15; 60 ms is 960 samples, or 1.875 frames,
  // so 2.
  EXPECT_EQ((*smoothed)->prefill_frames(), 15u);
  EXPECT_EQ((*smoothed)->onset_frames(), 2u);
  // Earshot needs nothing from the application.
  EXPECT_EQ(create_vad_backend(VadBackend::Earshot, app_->handle()).value()->frame_size(), 256u);
}

// Each case rewrites the model file and the scenario, so that creation gets as far as one step and
// fails there. The shared prefix comes from open, and the next part names the step.
TEST_F(SileroVadTest, CreationFailuresSayWhichStepFailed) {
  const struct {
    const char* name;
    gguf::GgufFile model;
    json scenario;
    const char* message_start;
  } cases[] = {
      {"not a VAD model", vad_model(16000, "asr"), json::object(),
       "Failed to create SileroVad: Model does not support VAD: "
       "unsupported role: vad info: "},
      {"vad info fails",
       vad_model(),
       {{"vad", {{"info_status", 8}}}},
       "Failed to create SileroVad: Model does not support VAD: "},
      {"8 kHz", vad_model(8000), json::object(),
       "Failed to create SileroVad: unsupported VAD model: 8000 Hz, 512 samples per frame"},
      {"no frame size",
       vad_model(),
       {{"vad", {{"frame_size", 0}}}},
       "Failed to create SileroVad: unsupported VAD model: 16000 Hz, 0 samples per frame"},
      {"session refused",
       vad_model(),
       {{"vad", {{"session_init_status", 7}}}},
       "Failed to create SileroVad: Failed to create VAD session: "},
      {"load refused",
       vad_model(),
       {{"load", {{"*", 5}}}},
       "Failed to create SileroVad: Failed to load VAD model: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(gguf::write_gguf(model_path(), c.model).has_value());
    script(c.scenario);
    auto vad = create();
    ASSERT_FALSE(vad.has_value());
    EXPECT_EQ(vad.error().message.rfind(c.message_start, 0), 0u) << vad.error().message;
  }
  // With the scenario empty again, the deleted file is the one cause of failure left.
  script({});
  fs::remove(model_path());
  EXPECT_EQ(
      create().error().message.rfind("Failed to create SileroVad: Failed to load VAD model: ", 0),
      0u);
}

// This application is built without a resource path, so the lookup fails before SileroVad::open
// runs and the message lacks that function's prefix.
TEST_F(SileroVadTest, AnUnresolvableResourceFolderIsNotWrappedFurther) {
  shell::testing::Control control;
  shell::Builder builder;
  auto app = control.build(builder).value();
  auto vad = create_vad_backend(VadBackend::Silero, app.handle());
  ASSERT_FALSE(vad.has_value());
  EXPECT_EQ(vad.error().message, "Failed to resolve VAD path: unknown path");
}

// Five scripted values for five frames: 0.3 itself is noise because the comparison is strict, and
// the NaN compares false. The three-frame call that follows starts the list again and gets 0.3,
// 0.31 and NaN, so only the second entry is compared.
TEST_F(SileroVadTest, SpeechIsAboveThreeTenths) {
  script({{"vad", {{"probs", {0.3, 0.31, "nan", 0.9, 0.0}}}}});
  auto vad = create().value();
  const std::vector<float> frame(512, 0.0f);
  std::vector<bool> speech;
  for (int i = 0; i < 5; ++i) speech.push_back(vad->is_voice(frame).value());
  EXPECT_EQ(speech, (std::vector<bool>{false, true, false, true, false}));
  // One engine feed per call, whatever the buffer's length.
  const auto before = calls("kelvano_vad_stream_feed");
  const auto probs = vad->speech_probabilities(std::vector<float>(512 * 3)).value();
  EXPECT_EQ(calls("kelvano_vad_stream_feed"), before + 1);
  EXPECT_EQ(probs.size(), 3u);
  EXPECT_FLOAT_EQ(probs[1], 0.31f);  // the script goes on where the frames left it, cycling
  EXPECT_EQ(vad->speech_probabilities({}).value(), std::vector<float>{});
  vad->reset();
  EXPECT_EQ(calls("kelvano_vad_stream_reset"), 1u);
}

// A square wave at 0.3 with a period of 16 samples, then a silent frame, so the verdict has to
// change with the input.
TEST_F(SileroVadTest, HearsTheEnginesEnergyWithoutAScript) {
  auto vad = create().value();
  std::vector<float> loud(512);
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = (i % 16 < 8) ? 0.3f : -0.3f;
  EXPECT_TRUE(vad->is_voice(loud).value());
  EXPECT_FALSE(vad->is_voice(std::vector<float>(512)).value());
}

TEST_F(SileroVadTest, FeedFailuresAreErrors) {
  const struct {
    const char* name;
    json scenario;
    std::size_t samples;
    const char* message_start;
  } cases[] = {
      {"partial frame", json::object(), 300, "expected whole 512-sample frames, got 300 samples"},
      {"feed refused",
       {{"vad", {{"feed_status", 8}}}},
       512,
       "Silero VAD error: backend error: vad stream feed: "},
      {"result refused",
       {{"vad", {{"result_status", 1}}}},
       512,
       "Silero VAD error: invalid argument: vad result: "},
      {"too many probabilities",
       {{"vad", {{"extra_probs", 1}}}},
       1024,
       "Silero VAD returned 3 probabilities for 2 frames"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The detector is created under an empty scenario and the failing one is put in force
    // afterwards, so the failure falls on the feed and not on creation.
    script({});
    auto vad = create().value();
    script(c.scenario);
    auto got = vad->speech_probabilities(std::vector<float>(c.samples));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message.rfind(c.message_start, 0), 0u) << got.error().message;
  }
  auto vad = create().value();
  EXPECT_EQ(vad->push_frame(std::vector<float>(256)).error().message,
            "expected 512 samples, got 256");
}

TEST_F(SileroVadTest, WaitsForNoStreamOnTheSameModel) {
  ASSERT_TRUE(kelvano_binding::init_backends_once().has_value());
  auto model = kelvano_binding::Model::load(model_path(), {}).value();
  // The model handle is copied, and both copies share one state, so the flag set through this one
  // is seen by the detector.
  auto vad = SileroVad::on_model(model).value();
  model.with_lock([](kelvano_binding::ModelState& s) { s.stream_active = true; });
  auto got = vad->speech_probabilities(std::vector<float>(512));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message.rfind("Silero VAD error: ", 0), 0u);
  EXPECT_NE(got.error().message.find("a stream is active on this model; finish or drop it "
                                     "before vad stream_feed()"),
            std::string::npos);
  // The refusal comes before the engine is fed.
  EXPECT_EQ(calls("kelvano_vad_stream_feed"), 0u);
}

}  // namespace
}  // namespace noru::vad
