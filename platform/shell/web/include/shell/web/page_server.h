#pragma once
// What the window layer needs of the page server, behind a factory, so the core starts and
// tests run in builds that lack it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/thread/thread.h"
#include "shell/emitter.h"
#include "shell/web/server.h"

namespace noru::shell::detail {

// The page server as the window layer uses it (web::Server behind it).
class PageServer : public WindowDelivery {
 public:
  virtual std::string page_url(const std::string& label, std::string_view path) = 0;
  virtual void forget_window(const std::string& label) = 0;
  virtual bool has_connection(const std::string& label) const = 0;
  virtual std::string origin() const = 0;
  virtual void stop() = 0;
};

// Starts the page server; null when this build has none.
Result<std::shared_ptr<PageServer>> start_page_server(web::ServerOptions options,
                                                      ThreadFactory& threads);

}  // namespace noru::shell::detail
