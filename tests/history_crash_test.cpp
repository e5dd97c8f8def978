// history.db survives a SIGKILL at any moment of a save: after each of a handful of kills of
// the history crash child, the history opens, passes integrity_check and holds every entry
// whose save returned. The long run is bench/history_crash_bench.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "history_crash_rounds.h"
#include "noru_test/temp_dir.h"

namespace noru {
namespace {

TEST(HistoryCrash, EveryKillLeavesTheSavedEntries) {
  test_support::TempDir dir;
  constexpr int kKills = 6;
  const auto run =
      test_support::run_history_crash_rounds(NORU_HISTORY_CRASH_CHILD, dir.path(), kKills, 1);
  EXPECT_THAT(run.failures, ::testing::IsEmpty());
  EXPECT_EQ(run.kills, kKills);
  // Each round saves at least three times before its kill.
  EXPECT_GE(run.saved_entries, static_cast<std::size_t>(3 * kKills));
}

}  // namespace
}  // namespace noru
