#pragma once
// The microphone switches of the system's consent store. Every call reads the registry
// afresh: nothing is cached, no lock is taken. Safe from any thread.

#include <optional>
#include <string>

#include "win32/registry.h"
#include "zalto_recorder/microphone_permission.h"
#include "zalto_recorder/recorder_error.h"

namespace zalto::recorder {

// The consent store key, the same below both roots.
inline constexpr char16_t kConsentStoreKey[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\"
    u"microphone";

// Tells the user which three switches must be on.
inline constexpr std::string_view kDesktopPrivacyHint =
    "microphone access is denied for desktop apps (Settings > Privacy & security > Microphone: "
    "\"Microphone access\", \"Let apps access your microphone\", and \"Let desktop apps access "
    "your microphone\" must all be on)";

// The REG_SZ value "Value" of `subkey` below `root`, as UTF-8 (a lone surrogate becomes
// U+FFFD); none when it is missing, of another type or longer than 15 characters.
std::optional<std::string> read_consent_value(HKEY root, const std::u16string& subkey);

// Device access (HKLM), app access (HKCU) and desktop-app access (HKCU, NonPackaged): a
// "Deny" in any of them is Denied, "Allow" in all three Allowed, anything else Undetermined.
MicrophonePermission microphone_permission();

// The detail becomes the hint, or the hint, ": " and the old detail.
RecorderError with_desktop_privacy_hint(RecorderError error);

}  // namespace zalto::recorder
