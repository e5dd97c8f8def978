/*
 * Turns three registry strings into one answer about microphone access and words the refusal text
 * for errors. Each read yields text or none, and the fold over the three reads lets a refusal win
 * over gaps. The hint function works on its own and touches only the detail of the error it is
 * given.
 */
#include "backend/permission/permission.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "zalto_audiohost/utf16.h"

namespace zalto::recorder {
namespace {

// Room for 15 characters and the terminating null.
constexpr DWORD kValueBytes = 32;

}  // namespace

std::optional<std::string> read_consent_value(HKEY root, const std::u16string& subkey) {
  std::array<WCHAR, kValueBytes / sizeof(WCHAR)> buffer{};
  // In bytes, both ways: the buffer's capacity going in, the stored size with its terminating null
  // coming out.
  DWORD size = kValueBytes;
  // WCHAR is wchar_t on Windows and char16_t here; both are one UTF-16 unit.
  const LSTATUS status = RegGetValueW(root, reinterpret_cast<LPCWSTR>(subkey.c_str()),
                                      reinterpret_cast<LPCWSTR>(u"Value"), RRF_RT_REG_SZ, nullptr,
                                      buffer.data(), &size);
  if (status != static_cast<LSTATUS>(ERROR_SUCCESS)) return std::nullopt;
  // Drops the null: "Deny" comes back as 10 bytes, so 10 / 2 - 1 = 4 units. A size below 2 would
  // wrap, hence the zero.
  std::size_t units = size >= 2 ? size / 2 - 1 : 0;
  if (units > buffer.size()) units = buffer.size();
  return audiohost::utf16_to_utf8_lossy(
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
    // An absent value equals neither literal, so it clears all_allowed without hiding a "Deny"
    // that follows.
    if (value == "Deny") return MicrophonePermission::Denied;
    all_allowed = all_allowed && value == "Allow";
  }
  return all_allowed ? MicrophonePermission::Allowed : MicrophonePermission::Undetermined;
}

RecorderError with_desktop_privacy_hint(RecorderError error) {
  if (error.detail) {
    error.detail = fmt::format("{}: {}", kDesktopPrivacyHint, *error.detail);
  } else {
    error.detail = std::string(kDesktopPrivacyHint);
  }
  return error;
}

}  // namespace zalto::recorder
