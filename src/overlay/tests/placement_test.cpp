/*
 * Checks the arithmetic that turns a monitor, a text scale and a card size into pixel bounds, and
 * the two inputs that feed it. overlay_size_for picks the card from the state, read_text_scale
 * takes the text factor from the registry, and overlay_bounds combines them with the rounding that
 * round_to_i32 is tested for. The simulated registry is shared state, so it is reset before each
 * case and once more at the end.
 */
#include "overlay/placement.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "overlay_app.h"
#include "win32/testing/registry.h"

namespace noru {
namespace {

using overlay_test::monitor;

constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
constexpr auto kMin = std::numeric_limits<std::int32_t>::min();

TEST(OverlayPlacement, RoundsHalvesAwayFromZeroAndSaturates) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // The finite values next to the limits are ordinary roundings: 2147483646.6 goes up to exactly
  // kMax and -2147483648.4 to exactly kMin. NaN has no nearest integer and gives 0.
  const struct {
    double value;
    std::int32_t rounded;
  } cases[] = {{0.5, 1},     {-0.5, -1},           {2.5, 3},
               {-2.5, -3},   {1.4999, 1},          {nan, 0},
               {inf, kMax},  {-inf, kMin},         {3e9, kMax},
               {-3e9, kMin}, {2147483646.6, kMax}, {-2147483648.4, kMin}};
  for (const auto& c : cases) EXPECT_EQ(round_to_i32(c.value), c.rounded) << c.value;
}

// The height is rounded before y is worked out: 184.5 becomes 185 and y is 1620 - 185 - 60 = 1375,
// where the unrounded height would give 1375.5 and so 1376. The negative half is -2000 + (1921 -
// 266) / 2 = -1172.5, so -1173. An empty size becomes one pixel: x is 99 / 2 = 49.5, so 50, and y
// is 100 - 1 - 40 = 59.
TEST(OverlayPlacement, CentredNearTheChosenEdgeScaledByMonitorAndTextSize) {
  const auto big = std::numeric_limits<std::uint32_t>::max();
  const struct {
    const char* name;
    shell::Monitor monitor;
    double text_scale;
    OverlaySize size;
    OverlayBounds bottom;
    std::int32_t top_y;
  } cases[] = {
      {"full HD",
       monitor("m", 0, 0, 1920, 1080),
       1.0,
       kStandardOverlaySize,
       {827, 958, 266, 82},
       4},
      {"scale 1.5, text 150 %: k 2.25, 598.5 x 184.5 round up",
       monitor("m", 0, 0, 2880, 1620, 1.5),
       1.5,
       kStandardOverlaySize,
       {1141, 1375, 599, 185},
       6},
      {"large at k 1.25",
       monitor("m", 0, 0, 1920, 1080, 1.25),
       1.0,
       kLargeOverlaySize,
       {690, 840, 540, 190},
       5},
      {"left of the primary",
       monitor("m", -1920, 0, 1920, 1080),
       1.0,
       kStandardOverlaySize,
       {-1093, 958, 266, 82},
       4},
      {"a negative half rounds away from zero",
       monitor("m", -2000, 100, 1921, 1080),
       1.0,
       kStandardOverlaySize,
       {-1173, 1058, 266, 82},
       104},
      {"beyond int32 saturates",
       monitor("m", kMax - 10, kMax - 10, big, big),
       1.0,
       kStandardOverlaySize,
       {kMax, kMax, 266, 82},
       kMax - 6},
      {"a scale that is no number: size 1, the margins 0",
       monitor("m", 0, 0, 1920, 1080, std::nan("")),
       1.0,
       kStandardOverlaySize,
       {960, 0, 1, 1},
       0},
      {"no size is still a pixel",
       monitor("m", 0, 0, 100, 100),
       1.0,
       OverlaySize{0, 0},
       {50, 59, 1, 1},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(overlay_bounds(c.monitor, c.text_scale, OverlayPosition::Bottom, c.size), c.bottom);
    // The chosen edge changes y alone; x and the size have to stay the same.
    OverlayBounds top = c.bottom;
    top.y = c.top_y;
    EXPECT_EQ(overlay_bounds(c.monitor, c.text_scale, OverlayPosition::Top, c.size), top);
  }
}

TEST(OverlayPlacement, OnlyTheExactLiveStatesTakeTheLargeCard) {
  for (const char* state : {"streaming", "live_notice"})
    EXPECT_EQ(overlay_size_for(state), kLargeOverlaySize) << state;
  // The whole string counts: a capital, a space at the end or the bare start "live" is enough to
  // miss.
  for (const char* state : {"Streaming", "streaming ", "recording", "notice", "", "live"})
    EXPECT_EQ(overlay_size_for(state), kStandardOverlaySize) << state;
}

TEST(OverlayPlacement, TextScaleIsADwordPercentageWithinLimitsElseOne) {
  const std::u16string_view key = u"Software\\Microsoft\\Accessibility";
  const std::u16string_view name = u"TextScaleFactor";
  // The helper returns a function instead of seeding at once, because the table is built before
  // the reset of each case. The value is captured by copy, as the parameter is gone by the time
  // the case runs.
  const auto dword = [&](DWORD v) {
    return [=] { win32sim::seed_registry_dword(HKEY_CURRENT_USER, key, name, v); };
  };
  const auto raw = [&](DWORD type, std::vector<BYTE> bytes) {
    return [=] { win32sim::seed_registry_value(HKEY_CURRENT_USER, key, name, type, bytes); };
  };
  const struct {
    const char* name;
    std::function<void()> seed;
    double scale;
  } cases[] = {
      {"missing key", [] {}, 1.0},
      {"missing value", [&] { win32sim::seed_registry_string(HKEY_CURRENT_USER, key, u"x", u"y"); },
       1.0},
      {"150", dword(150), 1.5},
      {"90 counts as 100", dword(90), 1.0},
      {"300 counts as 225", dword(300), 2.25},
      {"0", dword(0), 1.0},
      {"big-endian 125",
       [&] { win32sim::seed_registry_dword_big_endian(HKEY_CURRENT_USER, key, name, 125); }, 1.25},
      {"a string", [&] { win32sim::seed_registry_string(HKEY_CURRENT_USER, key, name, u"150"); },
       1.0},
      {"3 bytes", raw(REG_DWORD, {150, 0, 0}), 1.0},
      {"8 bytes", raw(REG_DWORD, {150, 0, 0, 0, 0, 0, 0, 0}), 1.0},
      {"binary of 4 bytes", raw(3, {150, 0, 0, 0}), 1.0},
      {"the key cannot open",
       [&] {
         // With 150 stored first, a scale of 1.0 shows that the failed open decided, not an empty
         // registry.
         dword(150)();
         win32sim::fail_registry_key_open(HKEY_CURRENT_USER, key, 5);
       },
       1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win32sim::reset_registry();
    c.seed();
    EXPECT_EQ(read_text_scale(), c.scale);
    // No key may stay open, also when the value is absent or has the wrong type or length.
    EXPECT_EQ(win32sim::open_registry_keys(), 0u);
  }
  win32sim::reset_registry();
  dword(150)();
  win32sim::fail_next_registry_call(win32sim::RegistryCall::CloseKey, 6);
  EXPECT_EQ(read_text_scale(), 1.5);  // a failed close changes nothing
  win32sim::reset_registry();
}

}  // namespace
}  // namespace noru
