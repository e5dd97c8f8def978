#include "overlay/placement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

#include "win32/registry.h"

namespace noru {
namespace {

constexpr double kTopMargin = 4;
constexpr double kBottomMargin = 40;
constexpr double kMinTextScale = 1.0;
constexpr double kMaxTextScale = 2.25;

struct KeyClose {
  void operator()(HKEY key) const { RegCloseKey(key); }  // a failed close changes nothing
};
using RegistryKey = std::unique_ptr<HKEY__, KeyClose>;

}  // namespace

bool is_large_overlay_state(std::string_view state) {
  return state == "streaming" || state == "live_notice";
}

OverlaySize overlay_size_for(std::string_view state) {
  return is_large_overlay_state(state) ? kLargeOverlaySize : kStandardOverlaySize;
}

std::int32_t round_to_i32(double value) {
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
  HKEY raw = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER,
                    reinterpret_cast<LPCWSTR>(u"Software\\Microsoft\\Accessibility"), 0, KEY_READ,
                    &raw) != static_cast<LSTATUS>(ERROR_SUCCESS))
    return kMinTextScale;
  const RegistryKey key(raw);
  DWORD type = 0;
  std::array<BYTE, 4> bytes{};
  DWORD size = bytes.size();
  // A value longer than 4 bytes does not fit: ERROR_MORE_DATA.
  if (RegQueryValueExW(key.get(), reinterpret_cast<LPCWSTR>(u"TextScaleFactor"), nullptr, &type,
                       bytes.data(), &size) != static_cast<LSTATUS>(ERROR_SUCCESS) ||
      size != bytes.size())
    return kMinTextScale;
  if (type == REG_DWORD_BIG_ENDIAN) std::reverse(bytes.begin(), bytes.end());
  else if (type != REG_DWORD) return kMinTextScale;
  const DWORD percent =
      DWORD{bytes[0]} | DWORD{bytes[1]} << 8 | DWORD{bytes[2]} << 16 | DWORD{bytes[3]} << 24;
  return std::clamp(percent / 100.0, kMinTextScale, kMaxTextScale);
}

}  // namespace noru
