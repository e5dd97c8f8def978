/*
 * Pins the exact wording of the pipeline's error messages and the character rules of its text
 * helpers: what counts as white space, and which scripts count as written without spaces.
 */
#include "audio_toolkit/text/pipeline_texts.h"

#include <gtest/gtest.h>

namespace noru {
namespace {

TEST(PipelineTexts, FixedFailureTexts) {
  EXPECT_EQ(model_not_downloaded_error().message, "Model not downloaded");
  EXPECT_EQ(cpu_backend_failed_error("no device").message,
            "Failed to initialize kelvano CPU backend: no device");
  EXPECT_EQ(language_detector_load_error("bad file").message,
            "Failed to load the language detector: bad file");
  EXPECT_EQ(not_a_language_detector_error("no langid").message,
            "Model is not a language detector: no langid");
}

TEST(PipelineTexts, WhiteSpaceRuns) {
  // The literal is split before e because a hex escape takes in all hex digits that follow, so
  // \x80e would be read as one escape. The two U+3000 characters become a single space.
  EXPECT_EQ(replace_white_space_runs("a  b\n\tc d\xE3\x80\x80\xE3\x80\x80"
                                     "e",
                                     " "),
            "a b c d e");
  EXPECT_EQ(replace_white_space_runs("", " "), "");
}

TEST(PipelineTexts, SpacelessScriptCharacters) {
  // U+3000 and U+FFEF are paired with their outer neighbours U+2FFF and U+FFF0 to hold the range
  // ends. Hangul is false: Korean puts spaces between words.
  const struct {
    char32_t c;
    bool want;
  } cases[] = {
      {U'\u4E2D', true},  {U'\u3042', true},  {U'\u30A2', true},  {U'\u3105', true},
      {U'\u0E01', true},  {U'\u0E81', true},  {U'\u1780', true},  {U'\u1000', true},
      {U'\u3000', true},  {U'\u303F', true},  {U'\uFF01', true},  {U'\uFFEF', true},
      {U'a', false},      {U'\u00E9', false}, {U'\uAC00', false}, {U'\uFFF0', false},
      {U'\u2FFF', false}, {U'1', false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_spaceless_script_character(c.c), c.want) << std::hex << std::uint32_t(c.c);
  EXPECT_TRUE(contains_spaceless_script_character("ok \xE4\xB8\xAD"));
  // A lone 0xFF byte is invalid UTF-8 and must not count as such a character.
  EXPECT_FALSE(contains_spaceless_script_character("plain \xFF text"));
}

}  // namespace
}  // namespace noru
