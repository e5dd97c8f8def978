#pragma once
// Where a call from a page goes: a shell operation ("<namespace>:<operation>") through the
// window's grants to its plugin or to the window layer; any other name to the program's
// invoke handler.

#include <memory>
#include <string>

#include "shell/assets.h"
#include "shell/browser/window_core.h"
#include "shell/ipc.h"
#include "shell/web/server.h"

namespace noru::shell::detail {

// Answers `reply` exactly once, now or later from a task. Runs on the calling thread.
void route_call(const std::shared_ptr<BrowserContext>& app, const std::string& window,
                const std::string& name, CallBody body, ReplyChannel reply);

// The page server's options, wired to the routing, the emitter, the grants and the windows.
web::ServerOptions page_server_options(const std::shared_ptr<BrowserContext>& app,
                                       AssetResolver assets, std::string content_security_policy);

}  // namespace noru::shell::detail
