#pragma once
// What the window layer needs of the page server and of a window's browser, behind two
// factories, so the core starts and tests run in builds and on machines that lack either.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/thread/thread.h"
#include "shell/app.h"
#include "shell/emitter.h"
#include "shell/testing/control.h"
#include "web/server.h"

namespace noru::shell::detail {

// The page server as the window layer uses it (web::Server behind it).
class PageServer : public WindowDelivery {
 public:
  virtual std::string page_url(const std::string& label, std::string_view path) = 0;
  virtual void forget_window(const std::string& label) = 0;
  virtual std::string origin() const = 0;
  virtual void stop() = 0;
};

// Starts the page server; null when this build has none.
Result<std::shared_ptr<PageServer>> start_page_server(web::ServerOptions options,
                                                      ThreadFactory& threads);

using WindowHostFactory = testing::WindowHostFactory;

// Browser windows when a browser and a display are there: null hosts (headless) otherwise.
// Profiles go under `webview_data_dir` unless a window names its own data folder.
WindowHostFactory browser_host_factory(const ShellPaths& paths, ThreadFactory& threads);

}  // namespace noru::shell::detail
