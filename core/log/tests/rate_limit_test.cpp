#include "core/log/rate_limit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock/fake_clock.h"
#include "noru_test/log_capture.h"

namespace noru::log {
namespace {

using ::testing::ElementsAre;

TEST(RateLimitedLog, WritesTheFirstFewOfEachIntervalThenOneCountLine) {
  test_support::LogCapture capture;
  FakeClock clock;
  RateLimitedLog log(clock, Level::Warn, "t", "refusals", {2, std::chrono::minutes(1)});
  for (int i = 0; i < 1000; ++i) log.log("refused {}", i);
  clock.advance(std::chrono::seconds(59));
  log.log("refused late");  // still the first interval
  EXPECT_THAT(capture.lines(), ElementsAre("WARN t refused 0", "WARN t refused 1"));

  clock.advance(std::chrono::seconds(1));
  log.log("refused again");
  log.flush();  // nothing held back since the count line
  EXPECT_THAT(capture.lines(),
              ElementsAre("WARN t refused 0", "WARN t refused 1", "WARN t refusals not logged: 999",
                          "WARN t refused again"));

  // A held-back count that no later record reports comes out at flush, once.
  log.log("refused 2");
  log.log("refused 3");
  log.flush();
  log.flush();
  EXPECT_EQ(capture.lines().size(), 6u);
  EXPECT_EQ(capture.lines().back(), "WARN t refusals not logged: 1");
}

}  // namespace
}  // namespace noru::log
