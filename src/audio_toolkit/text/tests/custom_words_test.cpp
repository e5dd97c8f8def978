/*
 * Pins down custom-word correction from the whole call to its parts: sound codes, similarity
 * scores, lookup keys and punctuation splitting. The end-to-end cases compare a score with a
 * threshold, and the later tests give the numbers behind those scores.
 */
#include "audio_toolkit/text/custom_words.h"

#include <gtest/gtest.h>

namespace noru {
namespace {

// "kubernetis" is one edit in ten letters, and the equal sound code scales 0.1 to 0.03, below
// 0.18. "at" against the key "att" scores 1/3 * 0.3 = 0.1, so "at home" changes too. An exact
// match scores 0 yet is refused at threshold 0.0, so the score must be strictly below it. White
// space collapses even when no word matches.
TEST(CorrectCustomWords, ReplacesTheClosestCustomWord) {
  const struct {
    std::string text;
    std::vector<std::string> words;
    double threshold;
    std::string want;
  } cases[] = {
      {"I asked chat gpt today", {"ChatGPT"}, 0.18, "I asked ChatGPT today"},
      {"deploy to kubernetis!", {"Kubernetes"}, 0.18, "deploy to Kubernetes!"},
      {"CHAT GPT", {"ChatGPT"}, 0.18, "CHATGPT"},
      {"Chat gpt, please", {"ChatGPT"}, 0.18, "ChatGPT, please"},
      {"(chat gpt)", {"ChatGPT"}, 0.18, "(ChatGPT)"},
      {"\"Chat gpt\"", {"chatGPT"}, 0.18, "\"chatGPT\""},  // a quote first: as typed
      {"chat, gpt", {"ChatGPT"}, 0.18, "chat, gpt"},
      {"at and t called", {"AT&T"}, 0.18, "AT&T called"},
      {"at home", {"AT&T"}, 0.18, "AT&T home"},
      {"new york and newyork", {"New York"}, 0.18, "New York and New York"},
      {"chatgpt", {"ChatGPT"}, 0.0, "chatgpt"},
      {"chatgpt", {"ChatGPT"}, 0.000001, "ChatGPT"},
      {"sql", {"SQLite", "MySQL", "SQL"}, 0.18, "SQL"},
      {"kafka", {"Kafka", "kafka"}, 0.18, "Kafka"},  // same key: the earlier word
      {std::string(60, '1'), {std::string(60, '1')}, 0.18, std::string(60, '1')},
      {"m\xC3\xBCller", {"Muller"}, 0.5, "m\xC3\xBCller"},
      {"muller", {"M\xC3\xBCller"}, 0.5, "muller"},
      {"one\n two\t\tthree ", {"zzz"}, 0.18, "one two three"},
      {"\xC3\x89mile", {"emily"}, 0.18, "\xC3\x89mile"},  // not ASCII: never replaced
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(correct_custom_words(c.text, c.words, c.threshold), c.want);
  }
}

// A capitalised spoken word raises only the first letter of the custom word, so "iPhone" becomes
// "IPhone"; an all-capitals one raises the whole word.
TEST(CorrectCustomWords, CasingFollowsTheFirstSpokenWord) {
  EXPECT_EQ(correct_custom_words("Iphone", {"iphone"}, 0.18), "Iphone");
  EXPECT_EQ(correct_custom_words("IPHONE", {"iPhone"}, 0.18), "IPHONE");
  EXPECT_EQ(correct_custom_words("Iphone", {"iPhone"}, 0.18), "IPhone");
  EXPECT_EQ(correct_custom_words("I-phone", {"iPhone"}, 0.18), "IPhone");
}

// The first letter's own digit does not absorb the next one: in "pfister" the f still gives 1,
// then s 2 and t 3. In "ashcraft" the h does not part s and c, so they share one 2. Short codes
// are padded with zeros.
TEST(SoundexCode, KeepsTheFirstLetterApart) {
  const struct {
    std::string_view word;
    std::string_view code;
  } cases[] = {
      {"pfister", "p123"}, {"tymczak", "t522"}, {"robert", "r163"}, {"ashcraft", "a261"},
      {"at", "a300"},      {"att", "a300"},     {"a", "a000"},      {"lee", "l000"},
  };
  for (const auto& c : cases) EXPECT_EQ(soundex_code(c.word), c.code) << c.word;
}

TEST(SimilarityScore, DistanceOverLengthWithSoundBonus) {
  EXPECT_DOUBLE_EQ(similarity_score("kubernetis", "kubernetes"), 0.1 * 0.3);
  EXPECT_DOUBLE_EQ(similarity_score("at", "att"), 1.0 / 3.0 * 0.3);
  EXPECT_DOUBLE_EQ(similarity_score("v8", "v9"), 0.5);  // digits: no bonus
  EXPECT_EQ(levenshtein_distance("kitten", "sitting"), 3u);
  EXPECT_EQ(levenshtein_distance("", "abc"), 3u);
}

// The number is the word's position in the input, so "R&D" keeps 2 although the non-ASCII word
// before it yields no key. "&" alone has only its spelled-out key.
TEST(CustomWordKeys, AsciiKeysAndTheAmpersandSpelling) {
  using Keys = std::vector<std::pair<std::string, std::size_t>>;
  EXPECT_EQ(custom_word_keys({"AT&T", "M\xC3\xBCller", "R&D", "&", "C-3PO"}),
            (Keys{{"att", 0}, {"atandt", 0}, {"rd", 2}, {"randd", 2}, {"and", 3}, {"c3po", 4}}));
}

TEST(SplitPunctuation, LeadingCoreTrailing) {
  const auto s = split_punctuation("\xC2\xBF(Hola)?");
  EXPECT_EQ(s.leading, "\xC2\xBF(");
  EXPECT_EQ(s.core, "Hola");
  EXPECT_EQ(s.trailing, ")?");
  // Text without a core appears in both leading and trailing, so joining the three parts would
  // double it.
  const auto none = split_punctuation("--");
  EXPECT_EQ(none.leading, "--");
  EXPECT_EQ(none.core, "");
  EXPECT_EQ(none.trailing, "--");
}

}  // namespace
}  // namespace noru
