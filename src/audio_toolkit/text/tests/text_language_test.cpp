#include "audio_toolkit/text/text_language.h"

#include <gtest/gtest.h>

namespace noru {
namespace {

// Answers one scripted guess, or the first allowed language, and keeps what it was allowed.
class ScriptedIdentifier : public TextLanguageIdentifier {
 public:
  explicit ScriptedIdentifier(std::optional<TextLanguageGuess> answer) : answer_(answer) {}
  std::optional<TextLanguageGuess> identify(
      std::string_view, std::span<const std::string_view> allowed) const override {
    allowed_.assign(allowed.begin(), allowed.end());
    return answer_;
  }
  mutable std::vector<std::string_view> allowed_;
  mutable int calls_ = 0;

 private:
  std::optional<TextLanguageGuess> answer_;
};

TEST(TextLanguage, CodesMapToTheIdentifiersLanguages) {
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases{
      {"en", "eng"},     {"EN-us", "eng"},      {"pt_BR", "por"},     {"zh-Hant", "cmn"},
      {"zh", "cmn"},     {"fil", std::nullopt},  // ISO 639-3 but not one of the languages
      {"tl", "tgl"},     {"he", "heb"},         {"fa", std::nullopt},  // fas, not pes
      {"pes", "pes"},    {"no", std::nullopt},                         // nor is a macrolanguage
      {"nb", "nob"},     {"xx", std::nullopt},  {"e", std::nullopt},  {"engl", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [code, want] : cases) EXPECT_EQ(to_identifier_language(code), want) << code;
}

TEST(TextLanguage, AllowListFromTheCandidates) {
  ScriptedIdentifier identifier{TextLanguageGuess{"deu", 0.95}};
  EXPECT_EQ(resolve_text_language("x", {"de-DE", "xx", "en"}, identifier), "de");
  EXPECT_EQ(identifier.allowed_, (std::vector<std::string_view>{"deu", "eng"}));

  EXPECT_EQ(resolve_text_language("x", {}, identifier), "de");
  EXPECT_EQ(identifier.allowed_.size(), kTextIdentifierLanguages.size());

  // Candidates that no table knows: no identification at all.
  ScriptedIdentifier untouched{TextLanguageGuess{"deu", 0.95}};
  EXPECT_EQ(resolve_text_language("x", {"xx", "no"}, untouched), std::nullopt);
  EXPECT_TRUE(untouched.allowed_.empty());
}

TEST(TextLanguage, OnlyReliableAnswersMapBack) {
  const std::vector<std::pair<std::optional<TextLanguageGuess>, std::optional<std::string>>> cases{
      {TextLanguageGuess{"cmn", 0.91}, "zh"},
      {TextLanguageGuess{"eng", 0.9}, std::nullopt},
      {TextLanguageGuess{"eng", 0.3}, std::nullopt},
      {TextLanguageGuess{"pes", 1.0}, std::nullopt},  // no two-letter code
      {TextLanguageGuess{"heb", 1.0}, "he"},
      {std::nullopt, std::nullopt}};
  for (const auto& [answer, want] : cases) {
    ScriptedIdentifier identifier{answer};
    EXPECT_EQ(resolve_text_language("x", {}, identifier), want)
        << (answer ? answer->language : "none");
  }
}

// The real identifier: the full tables must be the ones linked, else Esperanto and Zulu are
// missing and Latin reads as English.
TEST(TextLanguage, LinkedIdentifierKnowsTheFullTables) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"La vetero hodiaŭ estas tre bela kaj mi volas promeni en la parko kun miaj amikoj, "
       "ĉar la suno brilas kaj la birdoj kantas en la arboj.",
       "eo"},
      {"Gallia est omnis divisa in partes tres, quarum unam incolunt Belgae, aliam Aquitani, "
       "tertiam qui ipsorum lingua Celtae, nostra Galli appellantur.",
       "la"},
      {"Die Sonne scheint heute sehr hell, und wir gehen am Nachmittag mit den Kindern in den "
       "großen Park am Fluss spazieren.",
       "de"},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(resolve_text_language(text, {}, default_text_language_identifier()), want) << want;
  // Invalid bytes and a few words: no reliable answer, and no fault.
  for (std::string_view text : {std::string_view("\xff\xfe\xc3"), std::string_view("ok")})
    EXPECT_EQ(resolve_text_language(text, {}, default_text_language_identifier()), std::nullopt);
  // Restricted to languages the text is not in: no reliable answer.
  EXPECT_EQ(resolve_text_language(cases[2].first, {"ja", "ko"}, default_text_language_identifier()),
            std::nullopt);
}

}  // namespace
}  // namespace noru
