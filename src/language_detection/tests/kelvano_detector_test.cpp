// The language detector over the scripted engine.

#include "language_detection/kelvano_detector.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gguf_writer/gguf_writer.h"
#include "kelvano_binding/model.h"
#include "kelvano_scenario.h"
#include "noru_test/temp_dir.h"

namespace noru::language_detection {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The role is a parameter so that a test can write a file that loads as a model but is not a
// detector, as `langid_model("asr")` does.
gguf::GgufFile langid_model(const char* role = "langid") {
  auto file = gguf::speech_model("Language ID", "langid", {"en", "de", "fr"});
  file.metadata.emplace_back("kelvano.role", gguf::Value::string(role));
  return file;
}

class KelvanoDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test starts without its model
    // file.
    ASSERT_TRUE(gguf::write_gguf(model_path(), langid_model()).has_value());
    script({});
  }
  void TearDown() override { kelvano_scenario::withdraw(); }

  fs::path model_path() const { return dir_ / "langid.gguf"; }
  void script(json scenario) {
    ASSERT_EQ(kelvano_scenario::put_in_force(std::move(scenario), dir_ / "scenario.json",
                                             dir_ / "calls.jsonl"),
              0);
  }
  std::vector<json> calls(const std::string& name) const {
    return kelvano_scenario::recorded_calls(dir_ / "calls.jsonl", name);
  }

  test_support::TempDir dir_;
  // One second of silence at 16 kHz. The content does not matter, since the answers come from the
  // scenario; only the count is checked.
  std::vector<float> samples_ = std::vector<float>(16000, 0.0f);
};

TEST_F(KelvanoDetectorTest, RunsOnTheCpuAndAnswersEachCandidatesProbability) {
  // The probabilities differ from the logits and add up to `allowed_mass` (0.6 + 0.15 = 0.75), so
  // a mix-up of the fields would show.
  script({{"langid",
           {{"allowed_mass", 0.75},
            {"candidates",
             {{{"label", "de"}, {"probability", 0.6}, {"logit", -0.5}},
              {{"label", "en"}, {"probability", 0.15}, {"logit", -1.9}}}}}}});
  auto detector = load_kelvano_detector(model_path());
  ASSERT_TRUE(detector.has_value()) << detector.error().message;
  // The backend is read from the recorded engine call, which proves what was asked of the engine
  // and not just what the loader meant to ask.
  EXPECT_EQ(calls("kelvano_model_load_file").at(0)["backend"],
            kelvano_binding::engine_backend_number(kelvano_binding::Backend::Cpu));

  const auto result = (*detector)->run(samples_, std::vector<std::string>{"de", "en"});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->candidates, (std::vector<LanguageCandidate>{{"de", 0.6f}, {"en", 0.15f}}));
  EXPECT_EQ(result->allowed_mass, 0.75f);
  const auto run = calls("kelvano_langid_run").at(0);
  EXPECT_EQ(run["n_samples"], 16000);
  EXPECT_EQ(run["allowed_labels"], json({"de", "en"}));
  // An absent list must reach the engine as null and not as an empty list. This is the second run,
  // so its record is at index 1.
  EXPECT_EQ((*detector)->run(samples_, std::nullopt).value().candidates.size(), 2u);
  EXPECT_EQ(calls("kelvano_langid_run").at(1)["allowed_labels"], nullptr);

  // Destroying the detector must free the session and the model once each; the counts would show a
  // leak or a double free.
  detector->reset();
  EXPECT_EQ(calls("kelvano_langid_session_free").size(), 1u);
  EXPECT_EQ(calls("kelvano_model_free").size(), 1u);
}

TEST_F(KelvanoDetectorTest, LoadFailuresSayWhichStepFailed) {
  // Each case fails at a different step: the first at the model load, the other two at opening the
  // session, once for the role and once for a scripted status.
  const struct {
    const char* name;
    gguf::GgufFile model;
    json scenario;
    const char* message_start;
  } cases[] = {
      {"load refused",
       langid_model(),
       {{"load", {{"*", 5}}}},
       "Failed to load the language detector: "},
      {"a speech model", langid_model("asr"), json::object(),
       "Model is not a language detector: unsupported role: langid session init: unsupported "
       "role (status 21)"},
      {"session refused",
       langid_model(),
       {{"langid", {{"session_init_status", 7}}}},
       "Model is not a language detector: out of memory: langid session init: out of memory "
       "(status 7)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is written anew for each case, because the speech model of the second must not be
    // left for the third.
    ASSERT_TRUE(gguf::write_gguf(model_path(), c.model).has_value());
    script(c.scenario);
    auto detector = load_kelvano_detector(model_path());
    ASSERT_FALSE(detector.has_value());
    // `rfind` from position 0 can match only at the very start, so 0 means that the message begins
    // with the expected text.
    EXPECT_EQ(detector.error().message.rfind(c.message_start, 0), 0u) << detector.error().message;
  }
  // The last case's scenario is replaced first, so the missing file is the only reason left for
  // the load to fail.
  script({});
  fs::remove(model_path());
  auto missing = load_kelvano_detector(model_path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(missing.error().message.rfind(
                "Failed to load the language detector: model file not found: ", 0),
            0u)
      << missing.error().message;
}

TEST_F(KelvanoDetectorTest, RunFailuresAreErrors) {
  auto detector = load_kelvano_detector(model_path()).value();
  // The empty list is refused although the scenario in force would let a run succeed; "every
  // label" has to be asked for with `std::nullopt`.
  EXPECT_EQ(detector->run(samples_, std::vector<std::string>{}).error().message,
            "invalid argument: allowed is empty; pass None for every label");
  // The scenario changes after the load, so the detector is already open and just the run fails.
  script({{"langid", {{"run_status", 7}, {"candidates", json::array()}}}});
  EXPECT_EQ(detector->run(samples_, std::nullopt).error().message,
            "out of memory: langid run: out of memory (status 7)");
}

// The engine's start-up happens once per process, so its failure is seen in a child of its own.
TEST(KelvanoDetectorStartUp, AFailedBackEndStartFailsTheLoad) {
  // The "threadsafe" style starts the test program afresh for the child. A plain fork would
  // inherit back ends that earlier tests had already started, and the scripted failure would never
  // be met.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string outcome = [] {
          // The directory lives inside the lambda so that its destructor runs; `std::exit` below
          // does not destroy the locals of the enclosing block.
          test_support::TempDir dir;
          kelvano_scenario::put_in_force({{"init_backends", {{"ex", 8}}}}, dir / "scenario.json",
                                         dir / "calls.jsonl");
          (void)gguf::write_gguf(dir / "langid.gguf", langid_model());
          auto detector = load_kelvano_detector(dir / "langid.gguf");
          return detector ? std::string("loaded") : detector.error().message;
        }();
        std::fprintf(stderr, "%s\n", outcome.c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "Failed to initialize kelvano CPU backend: backend error: init_backends_with: backend "
      "failure \\(status 8\\)");
}

}  // namespace
}  // namespace noru::language_detection
