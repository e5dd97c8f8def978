/*
 * Works out the overlay's size and position in physical pixels from a state name, a monitor, the
 * settings and the text scale. The state picks a logical size, overlay_bounds scales and centres
 * it, and round_to_i32 brings the results into range.
 */
#include "overlay/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "windows/system_settings.h"

namespace noru {
namespace {

constexpr double kTopMargin = 4;
constexpr double kBottomMargin = 40;
constexpr double kMinTextScale = 1.0;
constexpr double kMaxTextScale = 2.25;

}  // namespace

bool is_large_overlay_state(std::string_view state) {
  return state == "streaming" || state == "live_notice";
}

OverlaySize overlay_size_for(std::string_view state) {
  return is_large_overlay_state(state) ? kLargeOverlaySize : kStandardOverlaySize;
}

std::int32_t round_to_i32(double value) {
  // NaN fails both range tests below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  if (rounded <= kMin) return kMin;
  if (rounded >= kMax) return kMax;
  return static_cast<std::int32_t>(rounded);
}

OverlayBounds overlay_bounds(const shell::Monitor& monitor, double text_scale,
                             OverlayPosition position, OverlaySize size) {
  const double scale = monitor.scale_factor;
  // At scale 1.5 and text scale 1.0 the standard card is 399 by 123. On a 1920 by 1080 monitor at
  // the origin x is 760.5, rounded to 761, and y is 6 at the top or 897 at the bottom.
  const double k = text_scale * scale;
  const std::int32_t width = std::max(1, round_to_i32(size.width * k));
  const std::int32_t height = std::max(1, round_to_i32(size.height * k));
  const double mx = monitor.position.x;
  const double my = monitor.position.y;
  const double mw = monitor.size.width;
  const double mh = monitor.size.height;
  const std::int32_t x = round_to_i32(mx + (mw - width) * 0.5);
  const std::int32_t y = position == OverlayPosition::Top
                             ? round_to_i32(my + kTopMargin * scale)
                             : round_to_i32(my + mh - height - kBottomMargin * scale);
  return OverlayBounds{x, y, width, height};
}

double read_text_scale() {
  const std::optional<std::uint32_t> percent = read_text_scale_percent();
  if (!percent) return kMinTextScale;
  // A stored 250 gives 2.25, and 50 gives 1.0.
  return std::clamp(*percent / 100.0, kMinTextScale, kMaxTextScale);
}

}  // namespace noru
