/*
 * Reports the microphone consent switches with an overall verdict, opens the system's privacy
 * page, and converts the permission enums to and from their JSON names.
 */
#include "commands/permission_commands.h"

#include <array>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace noru {

void write_value(json::Sink& out, PermissionAccess access) { out.string(to_text(access)); }

// The name's index in kMacPermissionNames is cast to the enum, so both must keep the same order:
// "microphone" is at index 1 and gives Microphone. An unknown name leaves `out` untouched.
Status read_value(json::Source& in, MacPermission& out) {
  std::string name;
  NORU_TRY(json::read_value(in, name));
  const auto index = json::variant_index(name, kMacPermissionNames);
  if (!index) return tl::unexpected(in.error(json::unknown_variant(name, kMacPermissionNames)));
  out = static_cast<MacPermission>(*index);
  return {};
}

WindowsMicrophonePermissionStatus get_windows_microphone_permission_status(
    const shell::AppHandle&) {
  const MicrophoneConsent consent = read_microphone_consents();
  // The verdict and the three switches come from one reading, so they can't contradict each other.
  // The values follow the struct's field order.
  return {true, overall_access(consent), consent.device_access, consent.app_access,
          consent.desktop_app_access};
}

Status open_microphone_privacy_settings(const shell::AppHandle&) {
  if (auto opened = open_microphone_privacy_page(); !opened)
    return fail(opened.error().kind, "Failed to open Windows microphone privacy settings: {}",
                opened.error().message);
  return {};
}

Status reset_macos_permission(const shell::AppHandle&, MacPermission) { return {}; }

}  // namespace noru
