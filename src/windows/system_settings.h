#pragma once
// The user's display settings that the overlay and the tray read from the registry, afresh at
// every call. Safe from any thread.

#include <cstdint>
#include <optional>

namespace noru {

// HKCU `Software\Microsoft\Accessibility` `TextScaleFactor`: the text size in percent, a
// 4-byte DWORD of either byte order; none when the key or value is missing, unreadable or of
// another type or size.
std::optional<std::uint32_t> read_text_scale_percent();

// HKCU `Software\Microsoft\Windows\CurrentVersion\Themes\Personalize` `SystemUsesLightTheme`
// is 1, read as read_text_scale_percent reads its value; none when it cannot be read so.
std::optional<bool> read_system_uses_light_theme();

}  // namespace noru
