#pragma once
// The Windows microphone privacy switches: the consent store in the registry, read afresh at
// every call, and the system's microphone privacy page. Read by the set-up hook's window
// decision and by the permission commands. Safe from any thread.

#include <array>
#include <cstddef>
#include <string_view>

#include "core/error/error.h"
#include "core/format/record.h"
#include "win32/registry.h"

namespace noru {

// One consent switch, or the verdict over the three.
enum class PermissionAccess { Allowed, Denied, Unknown };
inline constexpr std::array<std::string_view, 3> kPermissionAccessTexts = {"allowed", "denied",
                                                                           "unknown"};
constexpr auto describe_enum(const PermissionAccess*) {
  return format::enumeration("PermissionAccess", kPermissionAccessTexts);
}
constexpr std::string_view to_text(PermissionAccess access) {
  return kPermissionAccessTexts[static_cast<std::size_t>(access)];
}

// Below HKEY_LOCAL_MACHINE the machine's switch, below HKEY_CURRENT_USER the user's switch for
// applications; its subkey "NonPackaged" holds the user's switch for desktop programs.
inline constexpr std::u16string_view kMicrophoneConsentKey =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore"
    u"\\microphone";
inline constexpr std::u16string_view kDesktopAppMicrophoneConsentKey =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore"
    u"\\microphone\\NonPackaged";

// The text value "Value" of `key_path` under `root`: "allow" gives Allowed and "deny" Denied,
// in any ASCII case, once trailing nulls are dropped. A key that cannot be opened, a missing
// or unreadable value, one of another type than the three string types, or any other text
// give Unknown. The key is closed again on every path.
PermissionAccess read_microphone_consent(HKEY root, std::u16string_view key_path);

struct MicrophoneConsent {
  PermissionAccess device_access = PermissionAccess::Unknown;
  PermissionAccess app_access = PermissionAccess::Unknown;
  PermissionAccess desktop_app_access = PermissionAccess::Unknown;
};

// The three switches, in this order: the machine's, the user's, the user's desktop programs'.
MicrophoneConsent read_microphone_consents();

// The verdict: denied by the machine; else what the desktop switch says when it says anything;
// else denied by the user; else allowed only when the machine and the user both allow. The
// set-up hook shows the main window when this is Denied.
PermissionAccess overall_access(const MicrophoneConsent& consent);

// Starts `cmd /C start "" ms-settings:privacy-microphone` without waiting for it. A process
// that cannot be started is an error with the system's text.
Status open_microphone_privacy_page();

}  // namespace noru
