#pragma once
// A second launch of the executable, handed over by the single-instance service, as a remote
// control of the running instance.

#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace noru {

inline constexpr const char* kSignalHandleTarget = "noru_app_lib::signal_handle";

// Takes exactly one action for the second launch's arguments (the executable first), tested
// in this order over the whole list, each argument compared whole and case-sensitively:
// none at all shows the main window; "--toggle-transcription" presses `transcribe`;
// "--toggle-post-process" presses `transcribe_with_post_process`; "--cancel" cancels; else
// the main window is shown. A press without a managed coordinator only logs a warning.
// `cwd` is not used. Runs on the main thread.
void handle_second_instance(const shell::AppHandle& app, const std::vector<std::string>& args,
                            const std::string& cwd);

}  // namespace noru
