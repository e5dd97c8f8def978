#pragma once
// The compiled-in application context, built once at start-up on its own thread.

#include <cstddef>
#include <functional>

#include "config/app_config.h"
#include "core/thread/thread.h"

namespace noru {

// The generated context is one large value; its construction gets a stack of its own.
inline constexpr std::size_t kContextThreadStackBytes = 8'388'608;

// The configuration with the web UI embedded at build time.
config::ApplicationContext generate_app_context();

// Runs `make` on a thread with an 8 MiB stack from `threads` and waits for it. A thread that
// cannot be created ends the process ("unable to create thread with 8MiB stack"); a failure
// inside `make` writes one line to standard error and exits with status 101 at once.
config::ApplicationContext build_context_on_thread(
    ThreadFactory& threads,
    std::function<config::ApplicationContext()> make = generate_app_context);

}  // namespace noru
