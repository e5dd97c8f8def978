/*
 * Builds the application context on a separate thread with a large stack and hands it back by
 * move. Failing to start the thread or to build the context ends the process, so a caller that
 * gets a return has a context.
 */
#include "app/context.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "config/assets.h"
#include "core/error/panic.h"
#include "core/log/log.h"
#include "logging/logging.h"

namespace noru {

config::ApplicationContext generate_app_context() {
  return config::build_application_context(config::EmbeddedAssetTable::embedded());
}

config::ApplicationContext build_context_on_thread(
    ThreadFactory& threads, std::function<config::ApplicationContext()> make) {
  std::optional<config::ApplicationContext> context;
  // The body refers to this call's locals, which stay alive because the thread is joined before
  // the return.
  auto body = [&](std::stop_token) {
    if (auto what = catch_panic([&] { context.emplace(make()); })) {
      const std::string line =
          fmt::format("creating the generated application context failed: {}\n", *what);
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
      std::_Exit(101);  // nothing else is cleaned up
    }
  };
  auto thread = start_thread(threads, "app-context", body, ThreadOptions{kContextThreadStackBytes});
  if (!thread)
    log::fatal(kAppLogTarget,
               fmt::format("unable to create thread with 8MiB stack: {}", thread.error().message));
  thread->join();
  return std::move(*context);
}

}  // namespace noru
