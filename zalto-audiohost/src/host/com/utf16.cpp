/*
 * Converts through one library call; the strict form validates first, because that call replaces
 * unpaired surrogates instead of reporting them.
 */
#include "zalto_audiohost/utf16.h"

#include "core/utf/utf.h"

namespace zalto::audiohost {

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  if (!noru::utf::is_valid_utf16(text)) return std::nullopt;
  return noru::utf::from_utf16(text);
}

std::string utf16_to_utf8_lossy(std::u16string_view text) { return noru::utf::from_utf16(text); }

}  // namespace zalto::audiohost
