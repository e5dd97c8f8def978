#pragma once
// Plugins: named bundles of shell operations that pages call as "<namespace>:<operation>",
// each call checked against the window's grants (shell/acl.h) before it runs.

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "shell/acl.h"
#include "shell/app_handle.h"
#include "shell/ipc.h"

namespace noru::shell {

struct PluginCall {
  std::string operation;  // the name within the namespace, e.g. "read_file"
  nlohmann::json args;    // an object
  AppHandle app;
  std::string window;           // the calling window's label
  const PluginScope* scope;     // the namespace's scope, or null
  const ScopeFolders* folders;  // what scope path patterns refer to
  ReplyChannel reply;
};

using Operation = std::function<void(PluginCall call)>;

struct Plugin {
  std::string identifier;   // "dialog", "log", "single-instance", ...
  nlohmann::json settings;  // as registered; recorded for tests
  std::string ns;           // the namespace of its operations; empty: none for pages
  std::map<std::string, Operation, std::less<>> operations;
  // A classic script every page runs first (served same-origin, loaded from the page's head).
  std::string page_script;
  // Runs once on the main thread when the loop starts, in registration order and before the
  // set-up hook (to manage services). An exit asked for here ends the start.
  std::function<Status(const AppHandle&)> setup;
};

}  // namespace noru::shell
