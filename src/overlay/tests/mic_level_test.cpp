/*
 * Covers the way of microphone levels to the overlay: a vector becomes JSON text, the gate limits
 * events by the time it is handed, and emit_mic_level joins both and heeds the managed
 * OverlayState. The gate test passes plain numbers; the others install a FakeClock through
 * win32sim::use_clock, which outlives the test unless it is set back to null before the local
 * clock goes.
 */
#include "overlay/mic_level.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock/fake_clock.h"
#include "overlay/overlay.h"
#include "settings_app.h"
#include "win32/testing/sysinfo.h"

namespace noru {
namespace {

using ::testing::ElementsAre;

TEST(MicLevel, PayloadIsTheShortestFloatFormWithNullForNonFinite) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(mic_level_payload(std::vector<float>{0.25f, 0.5f}), "[0.25,0.5]");
  EXPECT_EQ(mic_level_payload(std::vector<float>{0.1f, 1.0f, 0.0f}), "[0.1,1.0,0.0]");
  // JSON has no NaN or infinity, so such an element turns into null and keeps its place; dropping
  // it would shift the levels after it.
  EXPECT_EQ(mic_level_payload(std::vector<float>{std::nanf(""), inf, 0.5f}), "[null,null,0.5]");
  EXPECT_EQ(mic_level_payload({}), "[]");
}

TEST(MicLevel, AtMostOneEventEvery33MillisecondsOfTheSystemClock) {
  MicLevelGate gate;
  constexpr std::uint64_t t0 = 1'700'000'000'000;
  std::vector<std::uint64_t> sent;
  // A vector every 10 ms: the first, then every 40 ms.
  for (std::uint64_t t = t0; t <= t0 + 120; t += 10)
    if (gate.admit(t)) sent.push_back(t - t0);
  // 10, 20 and 30 ms are less than 33 ms after the first send. 40 is enough, and the next wait
  // counts from 40, not from 33.
  EXPECT_THAT(sent, ElementsAre(0u, 40u, 80u, 120u));
  // The clock set back a minute: nothing until it has passed the last send by 33 ms again.
  EXPECT_FALSE(gate.admit(t0 + 120 - 60'000));
  EXPECT_FALSE(gate.admit(t0 + 152));
  EXPECT_TRUE(gate.admit(t0 + 153));
  // A clock before 1970 reads 0 and sends nothing.
  MicLevelGate early;
  EXPECT_FALSE(early.admit(0));
}

TEST(MicLevel, SystemTimeIsWholeMillisecondsSince1970AndZeroBefore) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  FakeClock clock;
  win32sim::use_clock(&clock);
  // The 999 extra microseconds are cut off, not rounded up to the next millisecond.
  const std::vector<std::pair<system_clock::time_point, std::uint64_t>> cases = {
      {system_clock::time_point(milliseconds(1'700'000'000'123)) + std::chrono::microseconds(999),
       1'700'000'000'123u},
      {system_clock::time_point(), 0u},
      {system_clock::time_point(milliseconds(-1)), 0u},
      {system_clock::time_point(std::chrono::hours(-24 * 365 * 200)), 0u},
  };
  for (const auto& [wall, expected] : cases) {
    clock.set_wall_time(wall);
    EXPECT_EQ(system_time_ms(), expected);
  }
  win32sim::use_clock(nullptr);
}

TEST(MicLevel, GoesToTheOverlayOnlyWhileTheOverlayIsEnabled) {
  test_support::SettingsApp app;
  auto overlay = std::make_shared<OverlayState>();
  app.handle->manage(overlay);
  FakeClock clock;
  win32sim::use_clock(&clock);
  MicLevelGate gate;
  emit_mic_level(*app.handle, {0.25f, 0.5f}, gate, system_time_ms());
  overlay->enabled = false;
  // A second is far beyond the gate's 33 ms, so the gate cannot be what holds the second vector
  // back.
  clock.advance(std::chrono::seconds(1));
  emit_mic_level(*app.handle, {0.75f}, gate, system_time_ms());
  win32sim::use_clock(nullptr);

  const auto emitted = app.control.emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, "mic-level");
  EXPECT_EQ(emitted[0].target, std::optional<std::string>("recording_overlay"));
  EXPECT_EQ(emitted[0].payload, "[0.25,0.5]");
}

}  // namespace
}  // namespace noru
