/*
 * Checks the small decisions around a batch transcription: whether a text merely echoes the
 * vocabulary, how several passes become one transcript, which language is reported and on what
 * grounds, how a failure is worded, and how long a model may sit idle. These are called with plain
 * values, so no engine or model has to be loaded. Most tests walk a table whose row name
 * SCOPED_TRACE adds to a failure. The last test differs: it follows the state of a live audio tap
 * as a session's door is put in and closed.
 */
#include "managers/transcription/batch.h"

#include <gtest/gtest.h>

#include "engine_supervisor/engine_loop.h"
#include "managers/transcription/live_tap.h"
#include "managers/transcription/transcription_manager.h"

namespace noru {
namespace {

namespace protocol = engine_supervisor::protocol;

// Two conditions must hold together: three terms found in vocabulary order, and enough of the
// text's words covered by them. One stray word leaves 4 of 5 words covered (0.80), which is an
// echo; two stray words leave 4 of 6 (0.67), which is not.
TEST(VocabularyEcho, NeedsThreeTermsInOrderCoveringThreeQuartersOfTheWords) {
  // Three terms but four words, because "beta gamma" counts once as a term and twice as words.
  // Matching moves forward through the text: in "delta alpha beta gamma" the delta lies before
  // alpha, so two terms match and the text fails although they cover 3 of 4 words.
  const std::vector<std::string> vocabulary = {"alpha", "beta gamma", "delta"};
  const struct {
    std::string_view name;
    // Case and punctuation must not matter, and the ideographic space U+3000 has to part words
    // just as a plain space does.
    std::string text;
    bool is_echo;
  } cases[] = {
      {"all three, four of four words", "Alpha, beta gamma... delta!", true},
      {"only two terms", "Alpha beta gamma", false},
      {"three terms, three of five words", "alpha delta", false},
      {"a term only before the previous match", "delta alpha beta gamma", false},
      {"three terms with one stray word of five", "alpha beta gamma delta um", true},
      {"three of five words", "alpha beta gamma delta one two", false},
      {"full-width and capitals", "ALPHA\u3000Beta Gamma DELTA", true},
      {"no words", "...", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_vocabulary_echo(c.text, vocabulary), c.is_echo);
  }
  // Terms without words are skipped, not counted.
  EXPECT_FALSE(is_vocabulary_echo("alpha beta", {"alpha", "!!", "beta"}));
  // With "!!" skipped, three terms remain and cover 3 of 3 words. The call before it has just two
  // usable terms, so full coverage alone does not make an echo.
  EXPECT_TRUE(is_vocabulary_echo("alpha beta zeta", {"alpha", "!!", "beta", "zeta"}));
}

protocol::Transcript transcript(std::string text, std::optional<std::string> language = {}) {
  protocol::Transcript t;
  t.text = std::move(text);
  t.language = std::move(language);
  return t;
}

// A single pass keeps even its outer white space, while pieces that are joined get trimmed first.
// The language survives only if the passes agree on it; one pass without a language is enough to
// lose it.
TEST(MergePassTranscripts, JoinsWithOneSpaceExceptNextToSpacelessScripts) {
  const struct {
    std::string_view name;
    std::vector<protocol::Transcript> passes;
    std::string text;
    std::optional<std::string> language;
  } cases[] = {
      {"none", {}, "", std::nullopt},
      {"one pass is kept as it is", {transcript("  Hello  ", "en")}, "  Hello  ", "en"},
      {"two Latin pieces",
       {transcript("Hello", "en"), transcript(" world. ", "en")},
       "Hello world.",
       "en"},
      {"Han on both sides", {transcript("你好"), transcript("世界")}, "你好世界", std::nullopt},
      {"Han then Latin", {transcript("你好"), transcript("world")}, "你好world", std::nullopt},
      {"Latin then Thai", {transcript("ok"), transcript("สวัสดี")}, "okสวัสดี", std::nullopt},
      {"a white-space piece adds nothing",
       {transcript("a", "de"), transcript("  \n", "de"), transcript("b", "de")},
       "a b",
       "de"},
      {"languages differ", {transcript("a", "en"), transcript("b", "de")}, "a b", std::nullopt},
      {"one pass without a language",
       {transcript("a", "en"), transcript("b")},
       "a b",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MergedTranscript merged = merge_pass_transcripts(c.passes);
    EXPECT_EQ(merged.text, c.text);
    EXPECT_EQ(merged.language, c.language);
  }
}

// Sets the run language and the resolved language to the same value, so a test that needs them to
// differ changes the plan afterwards. The default of two candidates keeps the rule for a single
// candidate from applying unless a case asks for it.
RunPlan plan_of(std::optional<std::string> run_language, LanguageSource source,
                std::vector<std::string> candidates = {"en", "de"}, bool translate = false) {
  RunPlan plan;
  plan.run_language = run_language;
  plan.resolved_language = run_language;
  plan.language_source = source;
  plan.candidate_languages = std::move(candidates);
  plan.translate_to_english = translate;
  return plan;
}

// Rows give inputs that several rules could answer, which pins their order. In "detected" the
// merged transcript says "en" but the plan's "de" wins; with no run language, the sole candidate
// "ja" wins over the engine's "en".
TEST(LanguageEvidence, TakesTheFirstRuleThatApplies) {
  using E = LanguageEvidence;
  const struct {
    std::string_view name;
    RunPlan plan;
    std::string selected;
    std::optional<std::string> merged;
    LanguageEvidence want;
  } cases[] = {
      {"translated",
       plan_of("de", LanguageSource::Selected, {"en"}, true),
       "de",
       "de",
       {E::TranslatedToEnglish{}}},
      {"detected", plan_of("de", LanguageSource::Detected), "auto", "en", {E::Detected{"de"}}},
      {"the policy's language under auto",
       plan_of("de", LanguageSource::Model),
       "auto",
       "en",
       {E::ModelConstrained{"de"}}},
      {"the person's language, region ignored",
       plan_of("de", LanguageSource::Selected),
       "de-AT",
       std::nullopt,
       {E::UserSelected{"de"}}},
      {"aliases compare equal",
       plan_of("nb", LanguageSource::Selected),
       "no",
       std::nullopt,
       {E::UserSelected{"nb"}}},
      {"another language than selected",
       plan_of("fr", LanguageSource::Fallback),
       "de",
       std::nullopt,
       {E::ModelConstrained{"fr"}}},
      {"one candidate beats what the engine said",
       plan_of(std::nullopt, LanguageSource::Model, {"ja"}),
       "auto",
       "en",
       {E::ModelConstrained{"ja"}}},
      {"the engine's language",
       plan_of(std::nullopt, LanguageSource::Model),
       "auto",
       "fr",
       {E::ModelDetected{"fr"}}},
      {"run language auto counts as none",
       plan_of("auto", LanguageSource::Model),
       "auto",
       "fr",
       {E::ModelDetected{"fr"}}},
      {"nothing known",
       plan_of(std::nullopt, LanguageSource::Model),
       "auto",
       "auto",
       {E::Unknown{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(language_evidence(c.plan, c.selected, c.merged), c.want);
  }
  // The debug text quotes the language where the evidence carries one, and is the bare name where
  // it carries none.
  EXPECT_EQ(language_evidence_debug({E::UserSelected{"de"}}), "UserSelected(\"de\")");
  EXPECT_EQ(language_evidence_debug({E::Unknown{}}), "Unknown");
}

// An empty resolved language still counts as an answer and hides the engine's "fr". Only an absent
// one lets the engine's value through, and there "auto" and the empty string both become no
// language.
TEST(ReportedLanguage, PrefersThePlansLanguageEvenWhenEmpty) {
  RunPlan plan = plan_of(std::nullopt, LanguageSource::Model);
  EXPECT_EQ(reported_language(plan, "fr"), "fr");
  EXPECT_EQ(reported_language(plan, "auto"), std::nullopt);
  EXPECT_EQ(reported_language(plan, ""), std::nullopt);
  plan.resolved_language = "";
  EXPECT_EQ(reported_language(plan, "fr"), "");
  plan.resolved_language = "de";
  EXPECT_EQ(reported_language(plan, "fr"), "de");
}

// A cancellation keeps its kind and its exact message so that callers can tell it from a real
// failure, whose message gets a prefix.
TEST(TranscriptionFailure, KeepsACancellationApart) {
  const Error cancelled = transcription_failure(engine_supervisor::transcription_cancelled());
  EXPECT_EQ(cancelled.kind, ErrorKind::Cancelled);
  EXPECT_EQ(cancelled.message, "transcription was cancelled");
  const Error failed = transcription_failure(Error{ErrorKind::Internal, "worker died"});
  EXPECT_NE(failed.kind, ErrorKind::Cancelled);
  EXPECT_EQ(failed.message, "kelvano transcription failed: worker died");
}

// Never and Immediately both yield no limit, so a caller cannot tell them apart by this value. The
// others are given in seconds: ten minutes become 600.
TEST(IdleLimit, FollowsTheUnloadSetting) {
  EXPECT_EQ(idle_limit_seconds(ModelUnloadTimeout::Never), std::nullopt);
  EXPECT_EQ(idle_limit_seconds(ModelUnloadTimeout::Immediately), std::nullopt);
  EXPECT_EQ(idle_limit_seconds(ModelUnloadTimeout::Sec15), 15u);
  EXPECT_EQ(idle_limit_seconds(ModelUnloadTimeout::Min2), 120u);
  EXPECT_EQ(idle_limit_seconds(ModelUnloadTimeout::Min5), 300u);
  EXPECT_EQ(idle_limit_seconds(ModelUnloadTimeout::Min10), 600u);
  EXPECT_EQ(idle_limit_seconds(ModelUnloadTimeout::Min15), 900u);
  EXPECT_EQ(idle_limit_seconds(ModelUnloadTimeout::Hour1), 3600u);
}

TEST(LiveAudioTap, ClosingStopsTheAudioAndClosesTheSessionsChannel) {
  LiveAudioTap tap;
  tap.active = true;
  tap.close();  // nothing held: only the flag falls
  EXPECT_FALSE(tap.active);

  auto [sender, receiver] = make_channel<LiveMessage>();
  (void)receiver;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The door takes over the sender but shares the stop flag, so the flag's owner count later shows
  // whether the door was really destroyed.
  tap.open(LiveSessionDoor{std::move(sender), stop});
  EXPECT_TRUE(tap.active);
  tap.close();
  EXPECT_FALSE(tap.active);
  EXPECT_EQ(stop.use_count(), 1);  // the door, sending end and all, is gone
  EXPECT_FALSE(tap.take().has_value());
}

}  // namespace
}  // namespace noru
