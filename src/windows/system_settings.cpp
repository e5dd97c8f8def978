/*
 * Reads two per-user display settings through one shared helper, which opens the key, reads a
 * DWORD and turns a failure of either step into nullopt.
 */
#include "windows/system_settings.h"

#include <string>

#include "win32/registry_key.h"

namespace noru {
namespace {

std::optional<DWORD> read_user_dword(const std::u16string& path, const std::u16string& name) {
  const auto key = win32::open_registry_key(HKEY_CURRENT_USER, path, KEY_READ);
  if (!key) return std::nullopt;
  return win32::read_registry_dword(key->get(), name);
}

}  // namespace

std::optional<std::uint32_t> read_text_scale_percent() {
  return read_user_dword(u"Software\\Microsoft\\Accessibility", u"TextScaleFactor");
}

std::optional<bool> read_system_uses_light_theme() {
  const std::optional<DWORD> value =
      read_user_dword(u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                      u"SystemUsesLightTheme");
  if (!value) return std::nullopt;
  // A stored 0 or 2 both read as false; only a failed read gives nullopt.
  return *value == 1;
}

}  // namespace noru
