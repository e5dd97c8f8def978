/*
 * Checks three decisions through small cases: how the text of a flag becomes a boolean, when the
 * Vulkan variable is written, and which argument lists start the worker. Each table row builds its
 * own MapEnvironment, so no row sees what an earlier one set. An absent optional means the
 * variable is not set at all, which the tables keep apart from an empty string.
 */
#include "entry/entry.h"

#include <gtest/gtest.h>

namespace noru {
namespace {

TEST(EnvFlagIsTruthy, TrimsUnicodeBlanksAndLowerCasesAscii) {
  const struct {
    std::optional<std::string> value;
    bool truthy;
  } cases[] = {
      {std::nullopt, false},
      {"", false},
      {"   ", false},
      {"0", false},
      {"off", false},
      {"FALSE", false},
      {" No\t", false},
      {"\u00A0no\u3000", false},  // Unicode blanks are trimmed
      {"\xEF\xBB\xBF"
       "0",
       true},  // a byte-order mark is not white space
      {"  YES ", true},
      {"1", true},
      {"2", true},
      {"disabled", true},
      {"\xff", false},    // not UTF-8
      {"n\u00D6", true},  // only ASCII letters are lower-cased
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    MapEnvironment env;
    if (c.value) env.set("FLAG", *c.value);
    EXPECT_EQ(env_flag_is_truthy("FLAG", env), c.truthy);
  }
}

TEST(VulkanPolicy, SetsTheVariableUnlessPresentOrKept) {
  const struct {
    std::optional<std::string> preset;
    std::optional<std::string> keep;
    std::optional<std::string> want;
  } cases[] = {
      {"", "yes", ""},
      {"mine", std::nullopt, "mine"},
      {std::nullopt, " Yes ", std::nullopt},
      {std::nullopt, "off", "~implicit~"},
      {std::nullopt, "0", "~implicit~"},
      {std::nullopt, "  ", "~implicit~"},
      {std::nullopt, std::nullopt, "~implicit~"},
  };
  for (const auto& c : cases) {
    MapEnvironment env;
    if (c.preset) env.set(kVulkanLayersVar, *c.preset);
    if (c.keep) env.set(kKeepVulkanLayersVar, *c.keep);
    apply_vulkan_policy(env);
    // `get` gives an optional, so the third row, nothing preset and ` Yes ` as the flag, demands a
    // variable that stays unset, not one that is empty.
    EXPECT_EQ(env.get(kVulkanLayersVar), c.want);
  }
}

TEST(SelectMode, OnlyAnExactFirstArgumentStartsTheWorker) {
  EXPECT_EQ(select_mode({"noru", "--transcribe-worker", "--cpu-only"}), Mode::Worker);
  EXPECT_EQ(select_mode({"noru", "--transcribe-worker"}), Mode::Worker);
  // The switch counts at index 1 only; here that place holds `--cpu-only`, so the later switch is
  // ignored.
  EXPECT_EQ(select_mode({"noru", "--cpu-only", "--transcribe-worker"}), Mode::Application);
  EXPECT_EQ(select_mode({"noru", "--TRANSCRIBE-WORKER"}), Mode::Application);
  EXPECT_EQ(select_mode({"noru", "--transcribe-worker=x"}), Mode::Application);
  EXPECT_EQ(select_mode({"noru"}), Mode::Application);
}

}  // namespace
}  // namespace noru
