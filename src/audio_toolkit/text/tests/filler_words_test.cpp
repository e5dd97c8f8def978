/*
 * Checks filler removal together with the white-space collapse that follows it, then custom lists
 * and the capitalising helper on its own. Leading spaces in the expected texts are deliberate, as
 * neither step trims.
 */
#include "audio_toolkit/text/filler_words.h"

#include <string>

#include <gtest/gtest.h>

#include "audio_toolkit/text/pipeline_texts.h"

namespace noru {
namespace {

// What the finishing step shows: the removal, then one space for every white-space run.
std::string removed(std::string_view text, const std::vector<std::string>& words) {
  return replace_white_space_runs(remove_filler_words(text, words), " ");
}

// Only a removed word that was capitalised and opened a sentence passes its capital on: "Uh, so"
// gives "So", while "uh, hello" and "Fine, Uh, okay" stay lower case. One full stop goes with the
// word, so "Uh..." leaves "..". A hyphen ends a word, hence "-huh". In "Uh 3 apples" the digit
// uses up the capital. The split literal keeps the "e" out of the hex escape before it.
TEST(RemoveFillerWords, BuiltinListAndLanguageExtras) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> language;
    std::string_view want;
  } cases[] = {
      {"Uh, so we start", std::nullopt, " So we start"},
      {"We start. Um, then we go.", "en", "We start. Then we go."},
      {"We start. Um, then we go.", "en-US", "We start. Then we go."},
      {"We start. Um, then we go.", "de", "We start. Um, then we go."},
      {"We start. Um, then we go.", "EN", "We start. Um, then we go."},
      {"Ich äh denke", "de_AT", "Ich denke"},
      {"Je euh pense", "fr", "Je pense"},
      {"uh, hello", std::nullopt, " hello"},
      {"I uh think", std::nullopt, "I think"},
      {"Hmm. Okay.", std::nullopt, " Okay."},
      {"Uh...", std::nullopt, ".."},
      {"Hmm?", std::nullopt, "?"},
      {"uh-huh uhhuh hummus", std::nullopt, "-huh uhhuh hummus"},
      {"HMM yes Hmm no", std::nullopt, " Yes no"},
      {"\xD0\xA5\xD0\x9C \xD0\xB4\xD0\xB0", std::nullopt, " \xD0\x94\xD0\xB0"},  // ХМ да -> Да
      {"Really? Uh, yes", std::nullopt, "Really? Yes"},
      {"Really! Hmm, yes", std::nullopt, "Really! Yes"},
      {"Wait\xE2\x80\xA6 Uhm okay", std::nullopt, "Wait\xE2\x80\xA6 Okay"},
      {"Fine, Uh, okay", std::nullopt, "Fine, okay"},
      {"Uh, \xE2\x80\x94 well", std::nullopt, " \xE2\x80\x94 Well"},
      {"Uh 3 apples", std::nullopt, " 3 apples"},
      {"Uh \xC3\x9F"
       "e",
       std::nullopt, " SSe"},
      {"umm and uhm stay out", "ja", " and stay out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(removed(c.text, builtin_filler_words(c.language)),
              replace_white_space_runs(c.want, " "));
  }
}

// "uh" survives because the given list is used alone, without the built-in words.
TEST(RemoveFillerWords, CustomListReplacesTheBuiltinOne) {
  EXPECT_EQ(removed("uh I like it", {"like"}), "uh I it");
  EXPECT_EQ(remove_filler_words("uh I like it", {}), "uh I like it");
  // Special characters are literal; an entry that cannot compile is skipped, the rest apply.
  EXPECT_EQ(removed("a k.o b", {"k.o"}), "a b");
  // An unescaped dot would match the middle "o" of "koo".
  EXPECT_EQ(removed("so koo yes", {"k.o"}), "so koo yes");
  EXPECT_EQ(removed("so (well) yes", {"\xFF", "yes"}), "so (well) ");
  EXPECT_EQ(removed("so \xFF uh yes", {"uh"}), "so \xFF yes");  // invalid bytes kept
}

TEST(AppendCapitalizing, SkipsPiecesWithoutLetterOrDigit) {
  std::string out;
  bool flag = true;
  // The flag carries over between calls: punctuation leaves it set, the next piece's first letter
  // clears it, and the last piece is then copied unchanged.
  append_capitalizing(out, ", - ", flag);
  EXPECT_TRUE(flag);
  append_capitalizing(out, "\xC3\xA9t\xC3\xA9 x", flag);  // été
  EXPECT_FALSE(flag);
  append_capitalizing(out, " y", flag);
  EXPECT_EQ(out, ", - \xC3\x89t\xC3\xA9 x y");
}

}  // namespace
}  // namespace noru
