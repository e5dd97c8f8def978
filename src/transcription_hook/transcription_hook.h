#pragma once
// The user's hook program `hooks/transcription` in the application data folder: it gets the
// transcript on its standard input and its output replaces it.

#include <stop_token>
#include <string>

#include "shell/app_handle.h"

namespace noru {

// The hook's output, or `text` unchanged when there is no hook or it fails (logged). A stop
// request kills the hook and answers `text`.
std::string run_transcription_hook(const shell::AppHandle& app, std::string text,
                                   std::stop_token stop = {});

}  // namespace noru
