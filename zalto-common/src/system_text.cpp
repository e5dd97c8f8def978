/*
 * Fetches the Windows message text for an id as UTF-8, without its trailing white space. When the
 * lookup fails or the text is not valid UTF-16, the result is a placeholder naming code, which is
 * printed but never looked up.
 */
#include "zalto_common/system_text.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/utf/utf.h"
#include "win32/format_message.h"

namespace zalto {

std::string system_message_text(DWORD id, HMODULE module, std::int64_t code) {
  // No arguments are passed, so inserts such as %1 must stay unexpanded.
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  std::array<WCHAR, 2048> buffer{};
  const DWORD n = FormatMessageW(flags, module, id, 0, buffer.data(),
                                 static_cast<DWORD>(buffer.size()), nullptr);
  if (n == 0) {
    return fmt::format("OS Error {} (FormatMessageW() returned error {})", code, GetLastError());
  }
  const std::u16string_view utf16(reinterpret_cast<const char16_t*>(buffer.data()), n);
  if (!noru::utf::is_valid_utf16(utf16))
    return fmt::format("OS Error {} (FormatMessageW() returned invalid UTF-16)", code);
  std::string text = noru::utf::from_utf16(utf16);
  while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r')))
    text.pop_back();
  return text;
}

}  // namespace zalto
