#pragma once
// The system's words for a Windows error code, as the application's messages show them. Safe
// from any thread.

#include <string>

#include "win32/windows.h"

namespace noru {

// "Access is denied. (os error 5)": FormatMessageW's text for `code` and the code.
std::string windows_error_text(DWORD code);

}  // namespace noru
