/*
 * Checks that the simulated system time follows an installed fake clock, and the real system clock
 * when none is installed.
 */
#include "win32/sysinfo.h"

#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

#include "core/clock/fake_clock.h"
#include "win32/testing/sysinfo.h"

namespace {

using namespace std::chrono_literals;

// Joins the two 32-bit halves into one count of 100 ns steps.
std::uint64_t file_time() {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  return (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

constexpr std::uint64_t kUnixEpoch = 116444736000000000;

TEST(SystemTime, FileTimeReadsTheInstalledClocksWallTime) {
  noru::FakeClock clock;
  win32sim::use_clock(&clock);
  // A step is 100 ns, so 1234567 ns gives 12345 whole steps. Before 1970 the rounding still goes
  // down: -150 ns is -1.5 steps and becomes -2, not -1.
  const struct {
    std::chrono::system_clock::duration since_1970;
    std::uint64_t want;
  } cases[] = {
      {0s, kUnixEpoch},
      {1234567ns, kUnixEpoch + 12345},
      {-1ms, kUnixEpoch - 10'000},  // set back before 1970
      {-150ns, kUnixEpoch - 2},     // rounded down
      {std::chrono::hours(24 * 365 * 56), kUnixEpoch + 24ull * 365 * 56 * 3600 * 10'000'000},
  };
  for (const auto& c : cases) {
    clock.set_wall_time(std::chrono::system_clock::time_point(c.since_1970));
    EXPECT_EQ(file_time(), c.want);
  }
  // The fake clock is a local, so it is taken out before it goes.
  win32sim::use_clock(nullptr);

  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto got = file_time();
  const auto want =
      kUnixEpoch + std::chrono::duration_cast<std::chrono::microseconds>(now).count() * 10;
  EXPECT_NEAR(static_cast<double>(got), static_cast<double>(want), 600e7);  // within a minute
}

}  // namespace
