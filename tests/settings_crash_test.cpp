// The store file survives a SIGKILL at any moment: the settings crash child, killed a handful
// of times, always leaves a file that reads back as one of the records it saved. The long run
// is bench/settings_crash_bench.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/temp_dir.h"
#include "settings_crash_rounds.h"

namespace noru {
namespace {

TEST(SettingsCrash, EveryKillLeavesASavedRecord) {
  test_support::TempDir dir;
  constexpr int kKills = 6;
  const auto run = test_support::run_crash_rounds(NORU_SETTINGS_CRASH_CHILD, dir.path(), kKills, 1);
  EXPECT_THAT(run.failures, ::testing::IsEmpty());
  EXPECT_EQ(run.kills, kKills);
  // Each round saves at least three times before its kill.
  EXPECT_GE(run.saved_records, static_cast<std::size_t>(3 * kKills));
}

}  // namespace
}  // namespace noru
