// The plugins whose operations answer constants.

#include <array>

#include "call.h"
#include "shell/plugins/plugins.h"

namespace noru::shell {

namespace {

// The handler keeps its own copy of the value and hands it to plugins::answer on each call,
// without reading the call's arguments. What it answers is therefore fixed when the plugin is
// built.
Operation answer_constant(nlohmann::json value) {
  return [value = std::move(value)](PluginCall call) { plugins::answer(call.reply, value); };
}

// Each entry becomes part of two operation names that pages call: "camera" gives
// check_camera_permission and request_camera_permission. Renaming an entry breaks the pages that
// use it.
constexpr std::array<std::string_view, 6> kPermissions = {"accessibility",    "camera",
                                                          "full_disk_access", "input_monitoring",
                                                          "microphone",       "screen_recording"};

}  // namespace

// It has no operations and sets no ns; what it brings is the script, which it takes over by move.
Plugin system_languages_plugin(std::string script) {
  Plugin plugin{.identifier = "system-languages", .settings = nlohmann::json::object()};
  plugin.page_script = std::move(script);
  return plugin;
}

Plugin macos_permissions_plugin() {
  // Nothing on this platform asks for these: every one counts as granted.
  Plugin plugin{.identifier = "macos-permissions",
                .settings = nlohmann::json::object(),
                .ns = "macos_permissions"};
  for (std::string_view permission : kPermissions) {
    plugin.operations[fmt::format("check_{}_permission", permission)] = answer_constant(true);
    plugin.operations[fmt::format("request_{}_permission", permission)] = answer_constant(true);
  }
  return plugin;
}

// The fields are copied into the handlers here, so the plugin does not depend on the caller's
// AppInfo afterwards.
Plugin app_info_plugin(AppInfo info) {
  Plugin plugin{.identifier = "app", .settings = nlohmann::json::object(), .ns = "app"};
  plugin.operations["name"] = answer_constant(info.name);
  plugin.operations["version"] = answer_constant(info.version);
  plugin.operations["identifier"] = answer_constant(info.identifier);
  plugin.operations["installer_kind"] = answer_constant(info.installer_kind);
  plugin.operations["shell_version"] = answer_constant(info.shell_version);
  return plugin;
}

}  // namespace noru::shell
