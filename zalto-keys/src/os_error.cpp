/*
 * Reads the thread's last error code before any other call can replace it, then formats it.
 */
#include "os_error.h"

#include <fmt/format.h>

#include "win32/windows.h"
#include "zalto_common/system_text.h"

namespace zalto_keys::detail {

std::string last_os_error_text() {
  const DWORD code = GetLastError();
  return fmt::format("{} (os error {})", zalto::system_message_text(code, nullptr, code), code);
}

}  // namespace zalto_keys::detail
