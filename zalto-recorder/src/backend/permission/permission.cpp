#include "backend/permission/permission.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zalto::recorder {
namespace {

// Room for 15 characters and the terminating null.
constexpr DWORD kValueBytes = 32;

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_lossy(std::u16string_view units) {
  constexpr char32_t kReplacement = 0xFFFD;
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> read_consent_value(HKEY root, const std::u16string& subkey) {
  std::array<WCHAR, kValueBytes / sizeof(WCHAR)> buffer{};
  DWORD size = kValueBytes;
  // WCHAR is wchar_t on Windows and char16_t here; both are one UTF-16 unit.
  const LSTATUS status =
      RegGetValueW(root, reinterpret_cast<LPCWSTR>(subkey.c_str()),
                   reinterpret_cast<LPCWSTR>(u"Value"), RRF_RT_REG_SZ, nullptr, buffer.data(),
                   &size);
  if (status != static_cast<LSTATUS>(ERROR_SUCCESS)) return std::nullopt;
  std::size_t units = size >= 2 ? size / 2 - 1 : 0;
  if (units > buffer.size()) units = buffer.size();
  return utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), units));
}

MicrophonePermission microphone_permission() {
  const std::u16string key(kConsentStoreKey);
  const std::array<std::optional<std::string>, 3> values{
      read_consent_value(HKEY_LOCAL_MACHINE, key),
      read_consent_value(HKEY_CURRENT_USER, key),
      read_consent_value(HKEY_CURRENT_USER, key + u"\\NonPackaged"),
  };
  bool all_allowed = true;
  for (const auto& value : values) {
    if (value == "Deny") return MicrophonePermission::Denied;
    all_allowed = all_allowed && value == "Allow";
  }
  return all_allowed ? MicrophonePermission::Allowed : MicrophonePermission::Undetermined;
}

RecorderError with_desktop_privacy_hint(RecorderError error) {
  if (error.detail) {
    error.detail = std::string(kDesktopPrivacyHint) + ": " + *error.detail;
  } else {
    error.detail = std::string(kDesktopPrivacyHint);
  }
  return error;
}

}  // namespace zalto::recorder
