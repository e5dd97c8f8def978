// Launch at login on Windows: a value of the user's Run key, written through the registry calls.

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/utf/utf.h"
#include "shell/plugins/plugins_win32.h"
#include "win32/registry.h"
#include "win32/registry_key.h"

namespace noru::shell {
namespace {

constexpr const char16_t* kRunKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

using win32::RegistryKey;

// The registry calls return their error code directly, so it is taken from the result and not from
// GetLastError. A missing key gets its own kind, NotFound, which disable relies on.
Result<RegistryKey> open_run_key(REGSAM access, bool create) {
  auto key = create ? win32::create_registry_key(HKEY_CURRENT_USER, kRunKey, access)
                    : win32::open_registry_key(HKEY_CURRENT_USER, kRunKey, access);
  if (key) return std::move(*key);
  if (key.error() == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND))
    return fail(ErrorKind::NotFound, "no Run key");
  return fail(ErrorKind::Io, "cannot open the Run key: error {}", key.error());
}

// The results are passed to the wide registry functions by cast, which works because wchar_t has
// 16 bits on Windows.
std::u16string wide(const std::string& utf8) { return utf::to_utf16(utf8); }

}  // namespace

Status RunEntryAutostart::enable() {
  if (executable_.empty())
    return fail(ErrorKind::InvalidInput, "no executable path for the autostart entry");
  // Quoted, so that a path with spaces stays one program name.
  const std::u16string command =
      std::u16string(u"\"").append(wide(executable_.string())).append(u"\"");
  // Creates the key when it is missing. The access asked for covers setting and deleting values,
  // not reading them.
  auto key = open_run_key(KEY_SET_VALUE, true);
  if (!key) return tl::unexpected(std::move(key.error()));
  const std::u16string name = wide(app_name_);
  // REG_SZ data is sized in bytes and includes the terminating null: `"C:\a.exe"` with its quotes
  // is 10 units, so 11 x 2 = 22 bytes are written.
  const LSTATUS status =
      RegSetValueExW(key->get(), reinterpret_cast<LPCWSTR>(name.c_str()), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>((command.size() + 1) * sizeof(char16_t)));
  if (status != static_cast<LSTATUS>(ERROR_SUCCESS))
    return fail(ErrorKind::Io, "cannot write the Run entry `{}`: error {}", app_name_, status);
  return {};
}

Status RunEntryAutostart::disable() {
  auto key = open_run_key(KEY_SET_VALUE, false);
  // Without the key there can be no value, so the entry is already gone.
  if (!key && key.error().kind == ErrorKind::NotFound) return {};
  if (!key) return tl::unexpected(std::move(key.error()));
  const std::u16string name = wide(app_name_);
  const LSTATUS status = RegDeleteValueW(key->get(), reinterpret_cast<LPCWSTR>(name.c_str()));
  // A value that is already missing counts as removed, which makes repeated calls succeed.
  if (status != static_cast<LSTATUS>(ERROR_SUCCESS) &&
      status != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND))
    return fail(ErrorKind::Io, "cannot remove the Run entry `{}`: error {}", app_name_, status);
  return {};
}

bool RunEntryAutostart::is_enabled() const {
  const std::u16string name = wide(app_name_);
  DWORD size = 0;
  // Asks without a data buffer, so only presence and type are checked. A value that is not REG_SZ
  // reads as disabled, while one holding a different path still reads as enabled.
  return RegGetValueW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(kRunKey),
                      reinterpret_cast<LPCWSTR>(name.c_str()), RRF_RT_REG_SZ, nullptr, nullptr,
                      &size) == static_cast<LSTATUS>(ERROR_SUCCESS);
}

}  // namespace noru::shell
