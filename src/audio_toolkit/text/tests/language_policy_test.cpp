/*
 * Checks how a language choice is resolved against a model's language list: plan() turns the
 * picked code, the spoken codes, the model's facts, the mode and a list of labels into a fixed
 * code, a detection among several languages, or auto. A table drives the first test, one call and
 * one expected plan per row, and a second test pins the smaller lookups, find_language and
 * fallback_language. A fixed plan is compared together with its Source, so the right code reached
 * by the wrong route fails too.
 */
#include "audio_toolkit/text/language_policy.h"

#include <gtest/gtest.h>

#include "settings/settings.h"

namespace noru {
namespace {

using Codes = std::vector<std::string>;
using Source = LanguageSource;

// Order counts: a picked "en" has to resolve to en-US, which stands before en-GB.
const Codes kMany{"en-US", "en-GB", "es-US", "de", "fr", "pt", "fil", "nb-NO"};

// After the name come plan()'s five arguments in call order, then the expected result. Rows are
// positional, so a field added in the middle shifts the meaning of each row.
struct PlanCase {
  const char* name;
  std::string selected;
  Codes spoken;
  ModelLanguageFacts facts;
  LanguageDetectionMode mode;
  Codes labels;
  LanguagePlan want;
};

TEST(LanguagePolicy, PlanCases) {
  const auto when_needed = LanguageDetectionMode::WhenNeeded;
  const auto always = LanguageDetectionMode::Always;
  // These facts differ only in their two flags. With en and de spoken and both labelled, the first
  // flag turns Detect into Auto under when_needed, and the second turns the restricted Detect into
  // Auto under always.
  const ModelLanguageFacts en_de{{"en", "de", "fr"}, false, false};
  const ModelLanguageFacts en_de_detects{{"en", "de", "fr"}, true, false};
  const ModelLanguageFacts en_de_streams{{"en", "de", "fr"}, true, true};
  // Results follow the order of the spoken codes while labels keep their own spelling: he and en
  // against the labels EN and iw give {"iw", "EN"}. One missing label rules detection out, so fr,
  // en, de with only en labelled gives fr as a Fallback, although the model lists en first.
  const std::vector<PlanCase> cases{
      {"picked code finds the regional entry",
       "en",
       {},
       {kMany},
       when_needed,
       {},
       {LanguagePlan::Fixed{"en-US", Source::Selected}}},
      {"single-language model decides",
       "auto",
       {"de"},
       {{"en"}},
       when_needed,
       {},
       {LanguagePlan::Fixed{"en", Source::Model}}},
      {"regional variants count as one language",
       "auto",
       {},
       {{"en-US", "en-GB"}},
       when_needed,
       {},
       {LanguagePlan::Fixed{"en-US", Source::Model}}},
      {"no and nb-NO are one match",
       "auto",
       {"no", "nb-NO"},
       {kMany},
       when_needed,
       {"nb"},
       {LanguagePlan::Fixed{"nb-NO", Source::Selected}}},
      {"two languages with labels detect",
       "auto",
       {"en", "de"},
       en_de,
       when_needed,
       {"de", "en"},
       {LanguagePlan::Detect{{"en", "de"}, {"en", "de"}, false}}},
      {"model detects under when_needed",
       "auto",
       {"en", "de"},
       en_de_detects,
       when_needed,
       {"en", "de"},
       {LanguagePlan::Auto{}}},
      {"always restricts a detecting model",
       "auto",
       {"en", "de"},
       en_de_detects,
       always,
       {"en", "de"},
       {LanguagePlan::Detect{{"en", "de"}, {"en", "de"}, true}}},
      {"always leaves a streaming model alone",
       "auto",
       {"en", "de"},
       en_de_streams,
       always,
       {"en", "de"},
       {LanguagePlan::Auto{}}},
      {"always with one spoken language fixes it",
       "auto",
       {"de"},
       en_de_detects,
       always,
       {},
       {LanguagePlan::Fixed{"de", Source::Selected}}},
      {"always without matches is auto",
       "auto",
       {"ja"},
       en_de_detects,
       always,
       {},
       {LanguagePlan::Auto{}}},
      {"spoken he finds the label iw",
       "auto",
       {"he", "en"},
       {{"he", "en"}},
       when_needed,
       {"EN", "iw"},
       {LanguagePlan::Detect{{"he", "en"}, {"iw", "EN"}, false}}},
      {"spoken tl finds the model's fil",
       "auto",
       {"tl"},
       {kMany},
       when_needed,
       {},
       {LanguagePlan::Fixed{"fil", Source::Selected}}},
      {"no match falls back to the first en",
       "auto",
       {"ja", "ko"},
       {{"de", "en-GB", "en"}},
       when_needed,
       {},
       {LanguagePlan::Fixed{"en-GB", Source::Fallback}}},
      {"no match without en takes the first, zh-Hans as zh",
       "auto",
       {"ja"},
       {{"zh-Hans", "de"}},
       when_needed,
       {},
       {LanguagePlan::Fixed{"zh", Source::Fallback}}},
      {"unknown model keeps auto", "auto", {"de"}, {}, when_needed, {}, {LanguagePlan::Auto{}}},
      {"unknown model keeps any code as written",
       "de",
       {},
       {},
       when_needed,
       {},
       {LanguagePlan::Fixed{"de", Source::Selected}}},
      {"a label missing falls back to the first match",
       "auto",
       {"fr", "en", "de"},
       en_de,
       when_needed,
       {"en"},
       {LanguagePlan::Fixed{"fr", Source::Fallback}}},
      {"an unlisted pick goes the auto way",
       "ja",
       {"en", "de"},
       en_de,
       when_needed,
       {"en", "de"},
       {LanguagePlan::Detect{{"en", "de"}, {"en", "de"}, false}}},
  };
  for (const PlanCase& c : cases)
    EXPECT_EQ(plan(c.selected, c.spoken, c.facts, c.mode, c.labels), c.want) << c.name;
}

TEST(LanguagePolicy, FindLanguagePrefersExactSubtagOverCanonical) {
  EXPECT_EQ(find_language("pt-BR", {"pt"}), "pt");
  // nb comes first and is the same language as no, yet no-x wins because its subtag matches as
  // written.
  EXPECT_EQ(find_language("no", {"nb", "no-x"}), "no-x");
  EXPECT_EQ(find_language("jw", {"jv_ID"}), "jv_ID");
  EXPECT_EQ(find_language("EN", {"en"}), std::nullopt);  // case-sensitive
  EXPECT_EQ(fallback_language({}, {}), "auto");
  // A spoken match beats the model's first entry: pt-BR finds pt although de stands before it.
  EXPECT_EQ(fallback_language({"pt-BR"}, {"de", "pt"}), "pt");
}

}  // namespace
}  // namespace noru
