/*
 * Puts the system's message for a code before the same code in decimal.
 */
#include "windows/windows_error.h"

#include <fmt/format.h>

#include "zalto_common/system_text.h"

namespace noru {

std::string windows_error_text(DWORD code) {
  return fmt::format("{} (os error {})", zalto::system_message_text(code, nullptr, code), code);
}

}  // namespace noru
