/*
 * Checks the steps behind a run plan one by one, each called directly. A settled language, the
 * loaded model's abilities and the settings go into build_run_plan(), which gives the options of
 * the run. detection_fallback() settles the language when detection gives none, and
 * gather_detection_speech() picks the speech a detector would hear. The tests share no state, and
 * the VAD is scripted, so the samples kept and the frames pushed can be counted exactly.
 */
#include "managers/transcription/run_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/log_capture.h"

namespace noru {
namespace {

namespace protocol = engine_supervisor::protocol;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The parts of a loaded model that change a plan. Vocabulary support sits on the info itself, not
// among its capabilities.
protocol::LoadedInfo model(std::vector<std::string> languages, bool translates, bool vocabulary) {
  protocol::LoadedInfo info;
  info.backend = "cpu";
  info.capabilities.languages = std::move(languages);
  info.capabilities.supports_translate = translates;
  info.supports_vocabulary = vocabulary;
  return info;
}

// A language is sent only if it matches an entry of the model's list exactly: neither "pt-BR" for
// "pt" nor "DE" for "de" will do. A dropped language leaves the choice to the model, so the source
// becomes Model. With no language to drop, the source stays as it was.
TEST(BuildRunPlan, SendsOnlyALanguageTheLoadedModelLists) {
  const std::string dropped =
      "WARN noru_app_lib::managers::transcription Language 'pt-BR' isn't one the loaded model "
      "advertises ([\"en\", \"de\", \"pt\"]); it runs without a language";
  const auto S = LanguageSource::Selected, M = LanguageSource::Model, D = LanguageSource::Detected,
             F = LanguageSource::Fallback;
  // nullptr: no language.
  const struct {
    const char* what;
    const char* language;
    LanguageSource settled_source;
    const char* run_language;
    LanguageSource source;
    // Only a detected or fallback language is warned about when dropped; a picked one or the
    // model's own goes quietly.
    bool warns;
  } cases[] = {
      {"listed", "de", D, "de", D, false},
      {"picked, not listed", "pt-BR", S, nullptr, M, false},
      {"the model's, not listed", "pt-BR", M, nullptr, M, false},
      {"detected, not listed", "pt-BR", D, nullptr, M, true},
      {"fallback, not listed", "pt-BR", F, nullptr, M, true},
      {"auto", "auto", M, nullptr, M, false},
      {"none", nullptr, F, nullptr, F, false},
      {"case matters", "DE", S, nullptr, M, false},
  };
  const auto opt = [](const char* text) {
    // A std::string can't be made from a null pointer, so null has to become an empty optional
    // here.
    return text ? std::optional<std::string>(text) : std::nullopt;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::LogCapture log;
    const SettledLanguage settled{opt(c.language), c.settled_source};
    const RunPlan plan = build_run_plan(model({"en", "de", "pt"}, false, false), {}, settled);
    EXPECT_EQ(plan.run_language, opt(c.run_language));
    EXPECT_EQ(plan.run_options.language, opt(c.run_language));
    EXPECT_EQ(plan.resolved_language, opt(c.run_language));
    EXPECT_EQ(plan.language_source, c.source);
    // The model's whole list, whatever language was settled on.
    EXPECT_EQ(plan.candidate_languages, (std::vector<std::string>{"en", "de", "pt"}));
    const auto lines = log.lines();
    // Counted among the other lines, because building a plan logs more than this warning.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), dropped), c.warns ? 1 : 0);
  }
}

// Translation needs the setting, a model that supports it and a language other than English. An
// unknown language counts as not English, so it is translated too.
TEST(BuildRunPlan, TranslatesIntoEnglishOnlyWhenItIsNotEnglishAlready) {
  const struct {
    const char* what;
    bool asked;
    bool supported;
    const char* language;  // nullptr: none
    bool translates;
  } cases[] = {
      {"German", true, true, "de", true},         {"English", true, true, "en", false},
      {"no language", true, true, nullptr, true}, {"not supported", true, false, "de", false},
      {"not asked", false, true, "de", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppSettings settings;
    settings.translate_to_english = c.asked;
    const RunPlan plan =
        build_run_plan(model({"en", "de"}, c.supported, false), settings,
                       {c.language ? std::optional<std::string>(c.language) : std::nullopt,
                        LanguageSource::Detected});
    EXPECT_EQ(plan.translate_to_english, c.translates);
    EXPECT_EQ(plan.run_options.task,
              c.translates ? protocol::Task::Translate : protocol::Task::Transcribe);
    EXPECT_EQ(plan.run_options.target_language,
              c.translates ? std::optional<std::string>("en") : std::nullopt);
  }
}

// Compares the whole set of options, so one that changes unnoticed fails here, and checks that a
// plan without warnings logs exactly two debug lines.
TEST(BuildRunPlan, FixesTheOtherOptionsAndLogsTheRun) {
  AppSettings settings;
  settings.selected_model = "tiny";
  settings.custom_words = {"Noru", "Kubernetes"};
  test_support::LogCapture log;
  const RunPlan plan =
      build_run_plan(model({"en"}, false, true), settings, {"en", LanguageSource::Model});
  protocol::RunOptions expected;
  expected.task = protocol::Task::Transcribe;
  expected.timestamps = protocol::TimestampKind::Auto;
  expected.language = "en";
  expected.spec_k_drafts = -1;
  expected.vocabulary = {"Noru", "Kubernetes"};
  EXPECT_EQ(plan.run_options, expected);
  EXPECT_THAT(log.lines(),
              ElementsAre("DEBUG noru_app_lib::managers::transcription kelvano model 'tiny' on "
                          "'cpu': initial_prompt=false, vocabulary=true, translate=false, "
                          "languages=[\"en\"]",
                          "DEBUG noru_app_lib::managers::transcription kelvano run: "
                          "task=Transcribe, language=Some(\"en\"), vocabulary_terms=2"));

  // The same two custom words are still in the settings, but a model without vocabulary support
  // gets none of them.
  EXPECT_THAT(build_run_plan(model({"en"}, false, false), settings, {}).run_options.vocabulary,
              IsEmpty());
}

TEST(DetectionFallback, TheFirstPreferredLanguageUnlessTheModelDetects) {
  const auto first = detection_fallback({"en", "de"}, false);
  EXPECT_EQ(first.settled.language, "en");
  EXPECT_EQ(first.settled.source, LanguageSource::Fallback);
  EXPECT_EQ(first.note, "transcribing as en, the first preferred language");
  // An empty list of preferred languages has no first one to take, so it ends the same way as a
  // model that detects by itself.
  for (const auto& own : {detection_fallback({"en", "de"}, true), detection_fallback({}, false)}) {
    EXPECT_EQ(own.settled.language, std::nullopt);
    EXPECT_EQ(own.settled.source, LanguageSource::Fallback);
    EXPECT_EQ(own.note, "using the model's own detection");
  }
}

// Frames of 4 samples; a frame is speech when its first sample is 1. It can fail on a frame.
class ScriptedVad final : public vad::VoiceActivityDetector {
 public:
  // Counts from 0: ScriptedVad(1) takes the first frame and fails on the second. Without a number
  // it never fails.
  explicit ScriptedVad(std::optional<std::size_t> fail_at = std::nullopt) : fail_at_(fail_at) {}
  Result<vad::VadFrame> push_frame(std::span<const float> frame) override {
    // A partial frame is an error here and not noise, so pushing the tail of a recording would
    // lose all the speech and show in the test.
    if (frame.size() != 4) return fail(ErrorKind::InvalidInput, "not a whole frame");
    // Compares before it counts, and the failing frame is counted as pushed too.
    if (fail_at_ == pushed_++) return fail(ErrorKind::Internal, "Silero VAD error: boom");
    if (frame[0] == 1.0f) return vad::Speech{frame};
    return vad::Noise{};
  }
  std::uint32_t frame_size() const override { return 4; }
  void reset() override {}
  // The VAD is moved into the function under test, so its count comes out through this pointer
  // when it is destroyed. The target has to outlive it.
  std::size_t* pushed_out = nullptr;
  ~ScriptedVad() override {
    if (pushed_out != nullptr) *pushed_out = pushed_;
  }

 private:
  std::optional<std::size_t> fail_at_;
  std::size_t pushed_ = 0;
};

// `frames` as 's' (speech) and '.' (noise), then `tail` samples of a partial frame.
std::vector<float> audio(std::string_view frames, std::size_t tail = 0) {
  std::vector<float> out;
  for (char f : frames) out.insert(out.end(), 4, f == 's' ? 1.0f : 0.0f);
  // The tail is made of speech samples, so it would show in the number kept if it were used.
  out.insert(out.end(), tail, 1.0f);
  return out;
}

// The window is in samples and may end inside a frame. For "sss.." and a window of 6, the first
// frame gives 4 samples and the second makes 8, which is cut to 6; the other three frames are
// never pushed.
TEST(GatherDetectionSpeech, KeepsSpeechUpToTheWindowAndStopsThere) {
  const struct {
    const char* what;
    std::vector<float> samples;
    std::uint64_t window;
    std::size_t kept;
    std::size_t frames_pushed;
  } cases[] = {
      {"all speech within the window", audio("s.s."), 16, 8, 4},
      {"cut at the window", audio("sss.."), 6, 6, 2},
      {"the trailing partial frame is ignored", audio("s.", 3), 16, 4, 2},
      {"no audio", {}, 16, 0, 0},
      {"only noise", audio("...."), 16, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t pushed = 0;
    auto vad = std::make_unique<ScriptedVad>();
    vad->pushed_out = &pushed;
    const auto speech = gather_detection_speech(
        std::unique_ptr<vad::VoiceActivityDetector>(std::move(vad)), c.samples, c.window);
    EXPECT_EQ(speech.size(), c.kept);
    // The count is written only when the VAD is destroyed, so this also needs the function to have
    // let go of it.
    EXPECT_EQ(pushed, c.frames_pushed);
    EXPECT_TRUE(std::all_of(speech.begin(), speech.end(), [](float s) { return s == 1.0f; }));
  }
}

// A failure on the way gives up the speech already found: the first frame was good, yet nothing is
// returned. A VAD that couldn't be made arrives as an error in the same argument and ends the same
// way, with one warning.
TEST(GatherDetectionSpeech, AFailingDetectorGivesNoSpeech) {
  const std::string warn =
      "WARN noru_app_lib::managers::transcription Language detection: VAD failed: ";
  {
    test_support::LogCapture log;
    auto speech = gather_detection_speech(std::make_unique<ScriptedVad>(1), audio("sss"), 100);
    EXPECT_THAT(speech, IsEmpty());
    EXPECT_THAT(log.lines(), ElementsAre(warn + "Silero VAD error: boom"));
  }
  {
    test_support::LogCapture log;
    Error built{ErrorKind::Io, "Failed to create SileroVad: gone", {"no file"}};
    auto speech = gather_detection_speech(tl::unexpected(built), audio("s"), 100);
    EXPECT_THAT(speech, IsEmpty());
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(log.lines()[0], ::testing::StartsWith(warn + "Failed to create SileroVad: gone"));
  }
}

}  // namespace
}  // namespace noru
