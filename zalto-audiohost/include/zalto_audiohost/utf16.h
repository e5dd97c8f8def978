#pragma once
// UTF-16 from Windows to UTF-8. Pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>

// A wide literal as WCHAR text: wchar_t on Windows, char16_t in the simulation.
#ifdef _WIN32
#define ZALTO_WIDE(s) L##s
#else
#define ZALTO_WIDE(s) u##s
#endif

namespace zalto::audiohost {

// Strict: none when a surrogate is unpaired.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);
// Lossy: an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

}  // namespace zalto::audiohost
