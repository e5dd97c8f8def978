/*
 * Exercises the transcript clean-up from its single steps up to the whole chain, with a scripted
 * identifier in place of the statistical one. The scripted answer fixes what language the text is
 * taken for, and the call count shows whether identification ran at all, which matters because it
 * is meant to run only when its result is needed. The settings decide that as much as the evidence
 * does, so the cases vary both.
 */
#include "audio_toolkit/text/transcript_finishing.h"

#include <gtest/gtest.h>

#include "audio_toolkit/text/text_language.h"
#include "settings/settings.h"

namespace noru {
namespace {

// Answers one scripted guess and counts its calls.
class ScriptedIdentifier : public TextLanguageIdentifier {
 public:
  explicit ScriptedIdentifier(std::optional<TextLanguageGuess> answer) : answer_(answer) {}
  std::optional<TextLanguageGuess> identify(std::string_view,
                                            std::span<const std::string_view>) const override {
    ++calls;
    return answer_;
  }
  // Mutable because identify() is const in the interface, yet the tests need to see how often it
  // ran.
  mutable int calls = 0;

 private:
  std::optional<TextLanguageGuess> answer_;
};

// Starts from default settings and applies one change, so a case shows only what differs from the
// defaults.
template <class Change>
AppSettings settings_with(Change&& change) {
  AppSettings settings;
  change(settings);
  return settings;
}

TEST(TranscriptFinishing, CollapsesOnlyRunsOfThreeLetterWords) {
  // Three is the threshold, so "that that is" stays. Case is ignored when comparing, but the first
  // spelling survives: "Go go GO now" gives "Go now". A digit, comma or apostrophe takes a word
  // out of the rule.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"so so so good", "so good"},
      {"Go go GO now", "Go now"},
      {"that that is", "that that is"},
      {"no no no no", "no"},
      {"1 1 1", "1 1 1"},
      {"so, so, so", "so, so, so"},
      {"don't don't don't", "don't don't don't"},
      {"ÄH äh Äh ja", "ÄH ja"},
      {"one\ntwo\t\tthree  four", "one two three four"},
      {"a\u2003b\u00a0c", "a b c"},  // Unicode white space
      {"  lead and trail  ", "lead and trail"},
      {"   ", "   "},  // no word: unchanged
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(collapse_repeated_words(text), want) << text;
}

TEST(TranscriptFinishing, EmptyWhenNothingButPunctuationOrSpace) {
  const AppSettings settings;
  const std::vector<std::pair<std::string, std::string>> cases{
      {"...", ""},
      {"?", ""},
      {" \n\t ", ""},
      {"", ""},
      {"First.\nSecond.", "First. Second."},
      {" ¿Qué? ", "¿Qué?"},
      {"— ٣ —", "— ٣ —"},  // a non-ASCII digit keeps the text
      {"\xff\xfe", ""},    // invalid bytes are neither letters nor digits
  };
  // Without an answer no language is known, so these results rest on the language-free steps and
  // the built-in filler words.
  ScriptedIdentifier identifier{std::nullopt};
  for (const auto& [text, want] : cases)
    EXPECT_EQ(finish_transcript_text(text, settings, false, {}, {}, identifier), want) << text;
}

TEST(TranscriptFinishing, CleanupLanguageFromTheEvidence) {
  using E = LanguageEvidence;
  const AppSettings builtin;
  // emplace() makes the optional present but holding an empty list. Presence alone must switch
  // identification off, whatever the list contains.
  const AppSettings custom_fillers =
      settings_with([](AppSettings& s) { s.custom_filler_words.emplace(); });
  const AppSettings no_fillers =
      settings_with([](AppSettings& s) { s.filler_word_removal_enabled = false; });

  struct Case {
    const char* name;
    E evidence;
    // Points at the settings objects above, which outlive the table.
    const AppSettings* settings;
    std::optional<std::string> want;
    E after;
    int identifications;
  };
  const std::vector<Case> cases{
      {"user selected",
       {E::UserSelected{"de-AT"}},
       &builtin,
       "de-AT",
       {E::UserSelected{"de-AT"}},
       0},
      {"model detected", {E::ModelDetected{"fr"}}, &builtin, "fr", {E::ModelDetected{"fr"}}, 0},
      {"translated", {E::TranslatedToEnglish{}}, &builtin, "en", {E::TranslatedToEnglish{}}, 0},
      {"unknown identifies", {E::Unknown{}}, &builtin, "de", {E::TextDetected{"de"}}, 1},
      {"unknown, fillers off", {E::Unknown{}}, &no_fillers, std::nullopt, {E::Unknown{}}, 0},
      {"unknown, custom fillers", {E::Unknown{}}, &custom_fillers, std::nullopt, {E::Unknown{}}, 0},
  };
  for (const Case& c : cases) {
    // A fresh identifier for each row starts the call count at zero.
    ScriptedIdentifier identifier{TextLanguageGuess{"deu", 0.99}};
    E evidence = c.evidence;
    EXPECT_EQ(cleanup_language("Guten Tag", *c.settings, evidence, {}, identifier), c.want)
        << c.name;
    // Only the row that identified the text may change its evidence, from Unknown to TextDetected;
    // the others must come back as they went in.
    EXPECT_EQ(evidence, c.after) << c.name;
    EXPECT_EQ(identifier.calls, c.identifications) << c.name;
  }
}

TEST(TranscriptFinishing, CallersEvidenceStaysUntouched) {
  const AppSettings settings;
  const LanguageEvidence evidence{LanguageEvidence::Unknown{}};
  ScriptedIdentifier identifier{TextLanguageGuess{"eng", 0.99}};
  EXPECT_EQ(finish_transcript_text("hello  there", settings, false, evidence, {}, identifier),
            "hello there");
  // One call proves that identification ran, so the unchanged evidence below means its result was
  // stored in a copy.
  EXPECT_EQ(identifier.calls, 1);
  EXPECT_EQ(evidence, LanguageEvidence{LanguageEvidence::Unknown{}});
}

TEST(TranscriptFinishing, FillerListIsTheCustomOneWhenPresent) {
  AppSettings settings;
  EXPECT_EQ(filler_word_list(settings, std::nullopt).front(), "uh");
  settings.custom_filler_words = std::vector<std::string>{"like"};
  EXPECT_EQ(filler_word_list(settings, "en"), (std::vector<std::string>{"like"}));
  // On an optional that already holds a list, emplace() replaces it with an empty one. The result
  // must then be empty too, not the built-in words.
  settings.custom_filler_words.emplace();
  EXPECT_TRUE(filler_word_list(settings, "en").empty());
}

}  // namespace
}  // namespace noru
