#pragma once
// The microphone permission commands: the consent switches with their verdict, the system's
// privacy page, and the other platform's permission reset, which does nothing here.

#include <array>
#include <string_view>

#include "core/error/error.h"
#include "core/format/record.h"
#include "shell/app_handle.h"
#include "windows/microphone_privacy.h"

namespace noru::json {
class Sink;
class Source;
}  // namespace noru::json

namespace noru {

void write_value(json::Sink& out, PermissionAccess access);

struct WindowsMicrophonePermissionStatus {
  bool supported = true;
  PermissionAccess overall_access = PermissionAccess::Unknown;
  PermissionAccess device_access = PermissionAccess::Unknown;
  PermissionAccess app_access = PermissionAccess::Unknown;
  PermissionAccess desktop_app_access = PermissionAccess::Unknown;
};
constexpr auto describe(const WindowsMicrophonePermissionStatus*) {
  using S = WindowsMicrophonePermissionStatus;
  return format::record("WindowsMicrophonePermissionStatus",
                        format::field("supported", &S::supported),
                        format::field("overall_access", &S::overall_access),
                        format::field("device_access", &S::device_access),
                        format::field("app_access", &S::app_access),
                        format::field("desktop_app_access", &S::desktop_app_access));
}

// The argument of reset_macos_permission.
enum class MacPermission { Accessibility, Microphone };
inline constexpr std::array<std::string_view, 2> kMacPermissionNames = {"accessibility",
                                                                        "microphone"};
constexpr auto describe_enum(const MacPermission*) {
  return format::enumeration("MacPermission", kMacPermissionNames)
      .documented(" A macOS privacy permission Noru asks for during onboarding.");
}
Status read_value(json::Source& in, MacPermission& out);

// Reads the consent store afresh; every reading problem is `unknown`. Cannot fail.
WindowsMicrophonePermissionStatus get_windows_microphone_permission_status(
    const shell::AppHandle& app);
// "Failed to open Windows microphone privacy settings: {}" with the system's text.
Status open_microphone_privacy_settings(const shell::AppHandle& app);
Status reset_macos_permission(const shell::AppHandle& app, MacPermission permission);

}  // namespace noru
