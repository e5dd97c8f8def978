#include "config/permissions.h"

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

namespace noru::config {
namespace {

using shell::GrantTable;
using shell::OperationGrant;

enum class Windows { Both, MainOnly };

// Every grant names our two windows by their plain labels (no web-view patterns) and holds for
// our own pages only. A page-created window has another label and so gets nothing.
void grant(GrantTable& table, std::string_view ns, std::initializer_list<std::string_view> ops,
           Windows windows = Windows::Both) {
  OperationGrant g;
  g.windows = windows == Windows::Both ? std::vector<std::string>{"main", "recording_overlay"}
                                       : std::vector<std::string>{"main"};
  g.local_only = true;
  for (std::string_view op : ops) {
    table.grants[std::string(ns) + ":" + std::string(op)].push_back(g);
  }
}

constexpr std::array<std::string_view, 6> kMacosPermissions = {
    "accessibility",    "camera",     "full_disk_access",
    "input_monitoring", "microphone", "screen_recording"};

}  // namespace

GrantTable grant_table() {
  GrantTable t;

  // Core areas of the shell.
  grant(t, "app", {"version", "name", "identifier", "installer_kind", "shell_version"});
  grant(t, "event", {"listen", "unlisten", "emit", "emit_to"});
  // Queries only: nothing that shows, hides, moves, focuses or closes a window.
  grant(t, "window", {"is_visible", "is_focused", "is_minimized", "theme", "title", "inner_size"});

  // Plugins. Clipboard and log serve the core only: pages get none of their operations.
  grant(t, "autostart", {"enable", "disable", "is_enabled"}, Windows::MainOnly);
  grant(t, "dialog", {"open"});
  // Read-only: no write or remove.
  grant(t, "fs", {"read_file", "read_text_file", "exists", "stat", "read_dir"});
  grant(t, "global_shortcut", {"register", "unregister", "unregister_all", "is_registered"});
  for (std::string_view p : kMacosPermissions) {
    const std::string check = "check_" + std::string(p) + "_permission";
    const std::string request = "request_" + std::string(p) + "_permission";
    grant(t, "macos_permissions", {check, request});
  }
  grant(t, "opener", {"open_url", "open_path", "reveal_item_in_dir"});
  grant(t, "process", {"exit", "restart"});
  grant(t, "store",
        {"load", "get", "set", "has", "delete", "clear", "reset", "keys", "values", "entries",
         "length", "reload", "save"});
  grant(t, "updater", {"check", "download_and_install"});
  // The locale only: the platform and architecture are constants of the page bridge.
  grant(t, "os", {"locale"});

  t.scopes["fs"] = {.allow = {"$RESOURCE", "$RESOURCE/**", "$APPDATA", "$APPDATA/**"}, .deny = {}};
  t.scopes["opener"] = {.allow = {"mailto:*", "tel:*", "http://**", "https://**"}, .deny = {}};
  return t;
}

}  // namespace noru::config
