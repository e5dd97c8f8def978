#include "os_error.h"

#include <fmt/format.h>

#include "core/utf/utf.h"
#include "win32/format_message.h"
#include "win32/windows.h"

namespace zalto_keys::detail {

std::string last_os_error_text() {
  const DWORD code = GetLastError();
  WCHAR buffer[512];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, buffer, 512, nullptr);
  std::string text;
  if (n == 0) {
    text = fmt::format("OS Error {} (FormatMessageW() returned error {})", code, GetLastError());
  } else {
    text = noru::utf::from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n));
    while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r')))
      text.pop_back();
  }
  return fmt::format("{} (os error {})", text, code);
}

}  // namespace zalto_keys::detail
