// Settling a recording's language, detection included, on a fake detector and a fake VAD.

#include <atomic>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock/fake_clock.h"
#include "managers/transcription/run_plan.h"
#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
namespace protocol = engine_supervisor::protocol;
using language_detection::DetectionResult;
using language_detection::LoadedLanguageDetector;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

// The level and target that open a captured log line. Expected lines are compared whole, so the
// trailing space counts, and the cases below spell out only the message after it.
constexpr std::string_view kInfo = "INFO noru_app_lib::managers::transcription ";
constexpr std::string_view kWarn = "WARN noru_app_lib::managers::transcription ";
// The fallback's note when the model doesn't detect by itself. It names en because detect_plan()
// lists that language first.
constexpr std::string_view kAsEnglish = "transcribing as en, the first preferred language";

std::string info(std::string_view message) { return std::string(kInfo) + std::string(message); }
std::string warn(std::string_view message) { return std::string(kWarn) + std::string(message); }

// Frames of 160 samples; a frame is speech when its first sample is 1.
class FakeVad final : public vad::VoiceActivityDetector {
 public:
  // Only the first sample decides, so a frame must not be empty. The audio here is all ones or all
  // zeros, which makes each frame plainly speech or noise.
  Result<vad::VadFrame> push_frame(std::span<const float> frame) override {
    if (frame[0] == 1.0f) return vad::Speech{frame};
    return vad::Noise{};
  }
  // At 16000 samples a second this is 10 ms, so speech(0.4) is 6400 samples, exactly 40 frames
  // with no partial one at the end.
  std::uint32_t frame_size() const override { return 160; }
  void reset() override {}
};

// Every sample is 1, so FakeVad takes each frame for speech and the seconds asked for are the
// seconds of speech found.
std::vector<float> speech(double seconds) {
  return std::vector<float>(static_cast<std::size_t>(seconds * 16000), 1.0f);
}

// What the fake detectors answer, and what the test sees of them.
struct DetectorScript {
  // A test that sets no result gets German: de comes first, with 0.9.
  Result<DetectionResult> result = DetectionResult{{{"de", 0.9f}, {"en", 0.05f}}, 0.95f};
  std::function<void()> during_run;  // runs inside the detection, under the slot's lock
  // Must be set before a detection runs, since FakeDetector::run() uses it without a check; the
  // fixture's SetUp() does it.
  FakeClock* clock = nullptr;
  // One entry for each run, oldest first, so back() is what the latest detection was given.
  std::vector<std::size_t> run_samples;
  std::vector<std::optional<std::vector<std::string>>> run_allowed;
  // Atomic because the detector can be destroyed on a detection's thread while the test's thread
  // reads the count.
  std::atomic<int> freed = 0;
};

// Reports to a DetectorScript it doesn't own: the script has to outlive the detector, whose
// destructor still counts itself there.
class FakeDetector final : public LoadedLanguageDetector {
 public:
  explicit FakeDetector(DetectorScript& script) : script_(script) {}
  ~FakeDetector() override { ++script_.freed; }
  Result<DetectionResult> run(std::span<const float> samples,
                              const std::optional<std::vector<std::string>>& allowed) override {
    script_.run_samples.push_back(samples.size());
    script_.run_allowed.push_back(allowed);
    // The detection's whole duration on the fake clock, which is why the expected log lines end in
    // "12 ms".
    script_.clock->advance(std::chrono::milliseconds(12));
    // Runs after the call is recorded and before the answer goes back, so a test can hold a
    // detection halfway.
    if (script_.during_run) script_.during_run();
    return script_.result;
  }

 private:
  DetectorScript& script_;
};

// The model lists "nb-NO" where the detector says "no", so a detected label has to be mapped back
// before it can match. Translation is supported, which leaves it to the settings and the language
// whether a run translates.
protocol::LoadedInfo model_info() {
  protocol::LoadedInfo info;
  info.backend = "cpu";
  info.capabilities.languages = {"en", "de", "nb-NO"};
  info.capabilities.supports_translate = true;
  return info;
}

// The person speaks English, German and Norwegian Bokmål; the detector says "no" for the last.
LanguagePlan detect_plan(bool model_detects = false) {
  // Languages and labels pair up by index: the label "no" at index 2 stands for "nb-NO" at index
  // 2.
  return {LanguagePlan::Detect{{"en", "de", "nb-NO"}, {"en", "de", "no"}, model_detects}};
}

// Runs resolve_run_plan() on fakes that read the fixture's fields. A test changes a field, calls
// resolve(), then looks at the plan, the captured log and the recorded calls.
class ResolveRunPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    // The content doesn't matter, as the fake loader records the path and never opens the file.
    test_support::write_file(*detector_path_, "langid");
    script_.clock = &clock_;
  }

  // The functions capture the fixture and read its fields when they are called, so a change to
  // detector_path_, vad_error_ or load_error_ shows in the next resolve().
  RunPlanServices services() {
    RunPlanServices s;
    s.language_detector_path = [this]() -> std::optional<fs::path> {
      // Counts the lookups, so a test can show that a plan didn't even ask for the detector.
      ++path_asks_;
      return detector_path_;
    };
    s.make_vad = [this](VadBackend) -> Result<std::unique_ptr<vad::VoiceActivityDetector>> {
      if (vad_error_) return tl::unexpected(*vad_error_);
      return std::make_unique<FakeVad>();
    };
    s.load_detector =
        [this](const fs::path& path) -> Result<std::unique_ptr<LoadedLanguageDetector>> {
      // Recorded before the error check, so an attempt that fails counts as well.
      loaded_from_.push_back(path);
      // The 7 ms of the "Loaded the language detector" line, chosen apart from the 12 ms of a run
      // so the two can't be mixed up.
      clock_.advance(std::chrono::milliseconds(7));
      if (load_error_) return tl::unexpected(*load_error_);
      return std::make_unique<FakeDetector>(script_);
    };
    // One slot for all the calls of a test, which lets a detector loaded by one resolve() serve
    // the next.
    s.detector_slot = &slot_;
    s.clock = &clock_;
    return s;
  }

  RunPlan resolve(const LanguagePlan& plan, std::span<const float> samples) {
    return resolve_run_plan(services(), model_info(), settings_, plan, samples);
  }

  // The log without its debug lines.
  static std::vector<std::string> lines(const test_support::LogCapture& log) {
    // Building a plan also logs debug lines about the model and the run. Dropping them lets the
    // tests compare the remaining lines exactly and in order.
    std::vector<std::string> out;
    for (auto& line : log.lines())
      if (line.rfind("DEBUG ", 0) != 0) out.push_back(line);
    return out;
  }

  test_support::TempDir dir_;
  // Built from dir_, so it has to stay declared after it. An empty value stands for a detector
  // that isn't downloaded.
  std::optional<fs::path> detector_path_ = dir_ / "langid.gguf";
  FakeClock clock_;
  // Declared before slot_ so that it is destroyed after it: a detector still in the slot at the
  // end of a test adds to script_.freed from its destructor.
  DetectorScript script_;
  LanguageDetectorSlot slot_;
  AppSettings settings_;
  std::optional<Error> vad_error_;
  std::optional<Error> load_error_;
  int path_asks_ = 0;
  std::vector<fs::path> loaded_from_;
};

// Plans without a detection go straight to the run plan, and the detector and its path are left
// alone.
TEST_F(ResolveRunPlan, AFixedOrAutoPlanIsTakenAsItIs) {
  const struct {
    const char* what;
    LanguagePlan plan;
    std::optional<std::string> run_language;
    LanguageSource source;
    std::string logged;
  } cases[] = {
      {"fixed",
       {LanguagePlan::Fixed{"de", LanguageSource::Selected}},
       "de",
       LanguageSource::Selected,
       "Transcription language: de (Selected)"},
      {"auto",
       {LanguagePlan::Auto{}},
       std::nullopt,
       LanguageSource::Model,
       "Transcription language: auto (Model)"},
      // The registry's language that the loaded model lacks: dropped without a warning.
      {"not on the model",
       {LanguagePlan::Fixed{"pt-BR", LanguageSource::Selected}},
       std::nullopt,
       LanguageSource::Model,
       "Transcription language: pt-BR (Selected)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::LogCapture log;
    const RunPlan plan = resolve(c.plan, speech(3));
    EXPECT_EQ(plan.run_language, c.run_language);
    EXPECT_EQ(plan.run_options.language, c.run_language);
    EXPECT_EQ(plan.language_source, c.source);
    // The line names the language as it was settled, before the model's list is applied: the last
    // case logs "pt-BR (Selected)" while its plan has no language and the source Model.
    EXPECT_THAT(lines(log), ElementsAre(info(c.logged)));
  }
  // Counted over all three cases.
  EXPECT_EQ(path_asks_, 0);
  EXPECT_THAT(loaded_from_, IsEmpty());
}

// The first candidate decides even when it is uncertain: en at 55% against de at 40% still gives
// en. If the first one can't be used, the next isn't tried: with es at 90% and de at 10% the run
// falls back to English instead of taking German.
TEST_F(ResolveRunPlan, OnlyTheFirstCandidateCountsAndOnlyForThePersonsLanguages) {
  // A candidate without a real probability is unusable even though its label is one of the
  // person's.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    DetectionResult result;
    std::optional<std::string> language;  // none: the fallback, English
    std::string logged;
  } cases[] = {
      {"close runner-up",
       {{{"en", 0.55f}, {"de", 0.40f}}, 0.95f},
       "en",
       "Language detection: en (en 55.0%, de 40.0%; 1.00 s of speech, allowed mass 95.0%, "
       "uncertain, 12 ms)"},
      {"clear winner",
       {{{"de", 0.9f}, {"en", 0.05f}}, 0.95f},
       "de",
       "Language detection: de (de 90.0%, en 5.0%; 1.00 s of speech, allowed mass 95.0%, 12 ms)"},
      {"the detector's label for the model's code",
       {{{"no", 0.8f}}, 0.8f},
       "nb-NO",
       "Language detection: nb-NO (no 80.0%; 1.00 s of speech, allowed mass 80.0%, 12 ms)"},
      {"no probability",
       {{{"en", nan}, {"de", 0.9f}}, 0.9f},
       std::nullopt,
       "Language detection: none (en nan%, de 90.0%; 1.00 s of speech, allowed mass 90.0%, "
       "12 ms)"},
      {"not one of the person's",
       {{{"es", 0.9f}, {"de", 0.1f}}, 0.1f},
       std::nullopt,
       "Language detection: none (es 90.0%, de 10.0%; 1.00 s of speech, allowed mass 10.0%, "
       "12 ms)"},
      {"a label past the person's languages",
       {{{"fr", 0.9f}}, 0.9f},
       std::nullopt,
       "Language detection: none (fr 90.0%; 1.00 s of speech, allowed mass 90.0%, 12 ms)"},
      {"no candidates",
       {{}, 0.0f},
       std::nullopt,
       "Language detection: none (; 1.00 s of speech, allowed mass 0.0%, 12 ms)"},
  };
  // One label more than languages: a label without a language of its own is never taken.
  auto labels_past = detect_plan();
  // Now there are four labels for three languages, so "fr" at index 3 has no language to map to.
  std::get<LanguagePlan::Detect>(labels_past.value).labels.push_back("fr");
  // Done outside the loop so the line about the load doesn't turn up in the first case's log,
  // which is compared exactly.
  resolve(labels_past, speech(1));  // loads the detector
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script_.result = c.result;
    test_support::LogCapture log;
    const RunPlan plan = resolve(labels_past, speech(1));
    const bool detected = c.language.has_value();
    EXPECT_EQ(plan.run_language, detected ? c.language : "en");
    EXPECT_EQ(plan.language_source, detected ? LanguageSource::Detected : LanguageSource::Fallback);
    // The lines in the order they must appear: what the detector said, the warning if nothing was
    // usable, and the language settled on.
    std::vector<std::string> want = {info(c.logged)};
    if (!detected)
      want.push_back(
          warn(fmt::format("Language detection returned no usable language; {}", kAsEnglish)));
    want.push_back(info(detected ? fmt::format("Transcription language: {} (Detected)", *c.language)
                                 : "Transcription language: en (Fallback)"));
    EXPECT_THAT(lines(log), ElementsAreArray(want));
  }
  // One load served the first call and all the cases.
  EXPECT_EQ(loaded_from_.size(), 1u);
  EXPECT_EQ(script_.run_samples.back(), 16000u);
  // The detector is given its own labels, not the model's codes: "no" and not "nb-NO". The extra
  // "fr" is passed on too.
  EXPECT_EQ(script_.run_allowed.back(), (std::vector<std::string>{"en", "de", "no", "fr"}));
}

// Each case stops before the detector is loaded: it isn't there, or under 0.5 s of speech was
// found. With 6400 samples the speech is 6400 / 16000 = 0.40 s, just short. The source is Fallback
// in all of them, even where the model then detects by itself.
TEST_F(ResolveRunPlan, WithoutTheDetectorOrEnoughSpeechItFallsBack) {
  const Error vad_failed{ErrorKind::NotFound, "Failed to create SileroVad: gone"};
  // Shared by the cases without audio, with silence and with a broken VAD: a VAD that can't be
  // made is warned about and then counts as no speech.
  const std::string no_speech =
      "Language detection: skipped, 0.00 s of speech is under the 0.5 s "
      "minimum; transcribing as en, the first preferred language";
  const struct {
    const char* what;
    bool downloaded;
    std::optional<Error> vad_error;
    std::vector<float> samples;
    LanguagePlan plan;
    std::vector<std::string> logged;
  } cases[] = {
      {"not downloaded",
       false,
       std::nullopt,
       speech(3),
       detect_plan(),
       {info("Language detection: the detector isn't downloaded; transcribing as en, the first "
             "preferred language"),
        info("Transcription language: en (Fallback)")}},
      {"0.4 s of speech",
       true,
       std::nullopt,
       speech(0.4),
       detect_plan(),
       {info("Language detection: skipped, 0.40 s of speech is under the 0.5 s minimum; "
             "transcribing as en, the first preferred language"),
        info("Transcription language: en (Fallback)")}},
      {"no audio",
       true,
       std::nullopt,
       {},
       detect_plan(),
       {info(no_speech), info("Transcription language: en (Fallback)")}},
      {"silence",
       true,
       std::nullopt,
       std::vector<float>(48000, 0.0f),
       detect_plan(),
       {info(no_speech), info("Transcription language: en (Fallback)")}},
      {"no VAD",
       true,
       vad_failed,
       speech(3),
       detect_plan(),
       {warn("Language detection: VAD failed: Failed to create SileroVad: gone"), info(no_speech),
        info("Transcription language: en (Fallback)")}},
      {"the model detects by itself",
       true,
       std::nullopt,
       {},
       detect_plan(true),
       {info("Language detection: skipped, 0.00 s of speech is under the 0.5 s minimum; using "
             "the model's own detection"),
        info("Transcription language: auto (Fallback)")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty path is how the services say that nothing is downloaded; the end of the loop puts
    // it back for the next case.
    if (!c.downloaded) detector_path_.reset();
    vad_error_ = c.vad_error;
    test_support::LogCapture log;
    const RunPlan plan = resolve(c.plan, c.samples);
    const bool own = std::get<LanguagePlan::Detect>(c.plan.value).model_detects;
    // A model that detects by itself runs without a language; otherwise the first preferred one is
    // sent.
    EXPECT_EQ(plan.run_language, own ? std::nullopt : std::optional<std::string>("en"));
    EXPECT_EQ(plan.language_source, LanguageSource::Fallback);
    EXPECT_THAT(lines(log), ElementsAreArray(c.logged));
    detector_path_ = dir_ / "langid.gguf";
  }
  // The speech is measured first, so a recording that is too short never costs a load.
  EXPECT_THAT(loaded_from_, IsEmpty());
}

// The setting is held between 2 and 30 seconds: 0 and 1 give 2 * 16000 = 32000 samples, 5 gives
// 80000 as asked, and 45 gives 30 * 16000 = 480000.
TEST_F(ResolveRunPlan, TheWindowIsTwoToThirtySecondsOfSpeech) {
  const struct {
    std::uint32_t secs;
    std::size_t samples;
  } cases[] = {{0, 32000}, {1, 32000}, {5, 80000}, {45, 480000}};
  // Longer than the largest window, so in the last case it is the limit of 30 s that cuts the
  // speech and not the end of the recording.
  const std::vector<float> recording = speech(31);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secs);
    settings_.language_detection_window_secs = c.secs;
    resolve(detect_plan(), recording);
    EXPECT_EQ(script_.run_samples.back(), c.samples);
  }
}

// A failure never fails the plan: its message goes into a warning and the run goes on in the first
// preferred language.
TEST_F(ResolveRunPlan, AFailedLoadOrRunFallsBack) {
  const std::string load_failed =
      "Failed to load the language detector: model file not found: load langid.gguf";
  const struct {
    const char* what;
    std::optional<Error> load_error;
    bool has_loader;
    Result<DetectionResult> result;
    std::string error;
  } cases[] = {
      {"load", Error{ErrorKind::NotFound, load_failed}, true, DetectionResult{}, load_failed},
      {"no loader", std::nullopt, false, DetectionResult{},
       "Failed to load the language detector: this program has no detector engine"},
      {"run", std::nullopt, true,
       fail(ErrorKind::Unavailable, "model busy: a stream is active on this model"),
       "model busy: a stream is active on this model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    load_error_ = c.load_error;
    script_.result = c.result;
    RunPlanServices s = services();
    // An empty function stands for a program built without a detector engine, which has an error
    // message of its own.
    if (!c.has_loader) s.load_detector = nullptr;
    test_support::LogCapture log;
    const RunPlan plan = resolve_run_plan(s, model_info(), settings_, detect_plan(), speech(1));
    EXPECT_EQ(plan.run_language, "en");
    EXPECT_EQ(plan.language_source, LanguageSource::Fallback);
    // Contains and not an exact list, since the failing run comes after a load that logs a line
    // too.
    EXPECT_THAT(
        lines(log),
        Contains(warn(fmt::format("Language detection failed: {}; {}", c.error, kAsEnglish))));
    EXPECT_THAT(lines(log), Contains(info("Transcription language: en (Fallback)")));
    // Empties the slot so that a detector kept from one case can't spare the next one its load.
    unload_language_detector(slot_);
  }
}

// The slot holds one detector, known by its path. The same path reuses it, another path replaces
// and frees it, and an unload empties the slot.
TEST_F(ResolveRunPlan, KeepsTheDetectorWhileItsFileStaysTheSame) {
  const std::string loaded = info("Loaded the language detector langid.gguf in 7 ms");
  {
    test_support::LogCapture log;
    resolve(detect_plan(), speech(1));
    EXPECT_THAT(lines(log), Contains(loaded));
  }
  {
    test_support::LogCapture log;
    // fs::path compares by its parts, so a doubled separator doesn't make it another path.
    detector_path_ = dir_.path().string() + "//langid.gguf";  // the same file, spelled otherwise
    resolve(detect_plan(), speech(1));
    EXPECT_THAT(lines(log), Not(Contains(loaded)));
  }
  EXPECT_EQ(loaded_from_.size(), 1u);

  const fs::path other = dir_ / "langid-v2.gguf";
  detector_path_ = other;
  resolve(detect_plan(), speech(1));
  // The first detector goes when the second takes its place, with no unload asked for.
  EXPECT_EQ(script_.freed, 1);
  EXPECT_EQ(loaded_from_.size(), 2u);
  EXPECT_EQ(slot_.loaded_path(), other);

  test_support::LogCapture log;
  unload_language_detector(slot_);
  // The slot is empty by now, so the second call frees nothing and logs nothing.
  unload_language_detector(slot_);
  EXPECT_EQ(script_.freed, 2);
  EXPECT_EQ(slot_.loaded_path(), std::nullopt);
  // Reads the log directly because lines() would drop this debug line.
  EXPECT_THAT(
      log.lines(),
      ElementsAre("DEBUG noru_app_lib::managers::transcription Language detector unloaded"));

  // Without the manager's slot, a detection keeps its detector to itself.
  RunPlanServices s = services();
  s.detector_slot = nullptr;
  resolve_run_plan(s, model_info(), settings_, detect_plan(), speech(1));
  // The third detector is already gone when the call returns, and the manager's slot is as empty
  // as before.
  EXPECT_EQ(script_.freed, 3);
  EXPECT_EQ(slot_.loaded_path(), std::nullopt);
}

// Two promises fix the order: the detection reports that it is inside run(), then stays there
// until the test has asked for the unload and looked at the slot.
TEST_F(ResolveRunPlan, AnUnloadDuringADetectionFreesTheDetectorAfterIt) {
  std::promise<void> running;
  std::promise<void> go_on;
  std::shared_future<void> go_on_signal = go_on.get_future().share();
  script_.during_run = [&] {
    // A promise can be set only once, so the hook allows a single detection in this test.
    running.set_value();
    go_on_signal.wait();
  };
  RunPlan plan;
  // The thread writes plan, so the test reads it only after join().
  std::thread detection([&] { plan = resolve(detect_plan(), speech(1)); });
  running.get_future().wait();
  // The detection is released only further down, so an unload that waited would hang the test.
  unload_language_detector(slot_);  // must not wait for the detection
  EXPECT_EQ(script_.freed, 0);
  // The request is left as a flag for the running detection, which frees the detector and clears
  // the flag when it ends.
  EXPECT_TRUE(slot_.unload_requested.load());
  go_on.set_value();
  detection.join();
  // The unload doesn't spoil the detection under way; its answer is still used.
  EXPECT_EQ(plan.run_language, "de");
  EXPECT_EQ(script_.freed, 1);
  EXPECT_FALSE(slot_.unload_requested.load());
  EXPECT_EQ(slot_.loaded_path(), std::nullopt);
}

// Whether to translate is decided on the detected language, once it is known: English is only
// transcribed, while German gets the Translate task with "en" as its target.
TEST_F(ResolveRunPlan, TranslatesADetectedLanguageUnlessItIsEnglish) {
  settings_.translate_to_english = true;
  const struct {
    const char* label;
    protocol::Task task;
    std::optional<std::string> target;
  } cases[] = {{"en", protocol::Task::Transcribe, std::nullopt},
               {"de", protocol::Task::Translate, "en"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    script_.result = DetectionResult{{{c.label, 0.9f}}, 0.9f};
    const RunPlan plan = resolve(detect_plan(), speech(1));
    EXPECT_EQ(plan.run_options.language, c.label);
    EXPECT_EQ(plan.run_options.task, c.task);
    EXPECT_EQ(plan.run_options.target_language, c.target);
    EXPECT_EQ(plan.translate_to_english, c.target.has_value());
  }
}

}  // namespace
}  // namespace noru
