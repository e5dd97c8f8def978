#pragma once
// The system's description of an error code, as the Windows-facing libraries show it.

#include <cstdint>
#include <string>

#include "win32/windows.h"

namespace zalto {

// FormatMessageW's text for `id` from the system's message table, or from `module`'s when
// given, without its trailing white space. Without a text: "OS Error {code} (FormatMessageW()
// returned error {})", or "OS Error {code} (FormatMessageW() returned invalid UTF-16)"; `code`
// is the error as the caller shows it (an HRESULT is signed, a Win32 error is not).
std::string system_message_text(DWORD id, HMODULE module, std::int64_t code);

}  // namespace zalto
