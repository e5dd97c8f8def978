#pragma once
// The main window (label `main`): the one way the program brings it to the front.

#include "shell/app.h"

namespace noru {

// Restores, shows and focuses the main window; every failure is logged and swallowed.
// Callable from any thread. Until the shell has windows there is never a `main`, so this only
// logs that it is missing.
void show_main_window(const shell::AppHandle& app);

}  // namespace noru
