#pragma once
// Language codes as the tray shows them: normalised, and named in English.

#include <string>
#include <string_view>

namespace noru {

// Lower-cased ASCII, cut at the first '-' or '_', with the old codes no, tl, iw and jw mapped
// to nb, fil, he and jv.
std::string normalize_language_code(std::string_view code);

// The English name of the normalised code (ISO 639-1 or 639-3), else the normalised code.
std::string language_display_name(std::string_view code);

}  // namespace noru
