#include "windows/microphone_privacy.h"

#include <optional>
#include <string>
#include <vector>

#include "core/utf/ascii.h"
#include "core/utf/utf.h"
#include "win32/processthreads.h"
#include "win32/registry_key.h"
#include "win32/synch.h"
#include "windows/windows_error.h"

namespace noru {
namespace {

constexpr auto kSuccess = static_cast<LSTATUS>(ERROR_SUCCESS);

bool is_text_type(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The value's bytes and type; none when it is missing or cannot be read.
struct RawValue {
  DWORD type = 0;
  std::vector<BYTE> bytes;
};

std::optional<RawValue> query_value(HKEY key, const char16_t* name) {
  RawValue value;
  DWORD size = 0;
  const auto wide_name = reinterpret_cast<LPCWSTR>(name);
  if (RegQueryValueExW(key, wide_name, nullptr, &value.type, nullptr, &size) != kSuccess)
    return std::nullopt;
  // A writer may grow the value between the two calls: one more try with its new size.
  for (int attempt = 0; attempt < 2; ++attempt) {
    value.bytes.resize(size);
    const LSTATUS status =
        RegQueryValueExW(key, wide_name, nullptr, &value.type, value.bytes.data(), &size);
    if (status == kSuccess) {
      value.bytes.resize(size);
      return value;
    }
    if (status != static_cast<LSTATUS>(ERROR_MORE_DATA)) return std::nullopt;
  }
  return std::nullopt;
}

// The text of a string value: its UTF-16 units without the trailing nulls; the nulls between
// the strings of a multi-string become line feeds.
std::string text_of(const RawValue& value) {
  std::u16string units(value.bytes.size() / sizeof(char16_t), u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(value.bytes[2 * i] | (value.bytes[2 * i + 1] << 8));
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  if (value.type == REG_MULTI_SZ)
    for (char16_t& unit : units)
      if (unit == u'\0') unit = u'\n';
  return utf::from_utf16(units);
}

}  // namespace

PermissionAccess read_microphone_consent(HKEY root, std::u16string_view key_path) {
  const auto key = win32::open_registry_key(root, std::u16string(key_path), KEY_READ);
  if (!key) return PermissionAccess::Unknown;
  const auto value = query_value(key->get(), u"Value");
  if (!value || !is_text_type(value->type)) return PermissionAccess::Unknown;
  const std::string text = utf::to_ascii_lower(text_of(*value));
  if (text == "allow") return PermissionAccess::Allowed;
  if (text == "deny") return PermissionAccess::Denied;
  return PermissionAccess::Unknown;
}

MicrophoneConsent read_microphone_consents() {
  return {read_microphone_consent(HKEY_LOCAL_MACHINE, kMicrophoneConsentKey),
          read_microphone_consent(HKEY_CURRENT_USER, kMicrophoneConsentKey),
          read_microphone_consent(HKEY_CURRENT_USER, kDesktopAppMicrophoneConsentKey)};
}

PermissionAccess overall_access(const MicrophoneConsent& consent) {
  using enum PermissionAccess;
  if (consent.device_access == Denied) return Denied;
  if (consent.desktop_app_access != Unknown) return consent.desktop_app_access;
  if (consent.app_access == Denied) return Denied;
  if (consent.device_access == Unknown || consent.app_access == Unknown) return Unknown;
  return Allowed;
}

Status open_microphone_privacy_page() {
  // Fixed arguments only, quoted as Windows parses them: nothing a user typed ever reaches
  // this command line.
  std::u16string command_line = u"\"cmd\" /C start \"\" ms-settings:privacy-microphone";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No application name: Windows finds cmd on its search path, as a typed command would.
  if (!CreateProcessW(nullptr, reinterpret_cast<LPWSTR>(command_line.data()), nullptr, nullptr,
                      FALSE, 0, nullptr, nullptr, &startup, &info)) {
    const DWORD code = GetLastError();
    return fail(ErrorKind::Io, windows_error_text(code));
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return {};
}

}  // namespace noru
