#pragma once
// The overlay's placement arithmetic and the system text size, apart from the window calls so
// each rule can be checked on its own. Pure functions except read_text_scale.

#include <cstdint>
#include <string_view>

#include "settings/enums.h"
#include "shell/monitor.h"

namespace noru {

// A size in logical pixels.
struct OverlaySize {
  double width = 0;
  double height = 0;
  friend bool operator==(const OverlaySize&, const OverlaySize&) = default;
};

inline constexpr OverlaySize kStandardOverlaySize{266, 82};
inline constexpr OverlaySize kLargeOverlaySize{432, 152};

// Only the exact texts "streaming" and "live_notice" take the large card.
bool is_large_overlay_state(std::string_view state);
OverlaySize overlay_size_for(std::string_view state);

// Physical pixels of the virtual screen.
struct OverlayBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const OverlayBounds&, const OverlayBounds&) = default;
};

// Halves away from zero, saturated at the bounds of int32; NaN gives 0.
std::int32_t round_to_i32(double value);

// Centred on `monitor` (its whole rectangle, not the work area), 4 logical pixels below its top
// or 40 above its bottom edge. The size follows the monitor's scale and the text scale, the
// margins the monitor's scale only.
OverlayBounds overlay_bounds(const shell::Monitor& monitor, double text_scale,
                             OverlayPosition position, OverlaySize size);

// The Windows text size, HKCU `Software\Microsoft\Accessibility` `TextScaleFactor` (a DWORD
// percentage, either byte order) over 100, within [1.0, 2.25]; 1.0 when it is missing,
// unreadable or of another type or size. Read afresh on every call.
double read_text_scale();

}  // namespace noru
