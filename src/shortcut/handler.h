#pragma once
// Where every press and release of a binding ends, whichever keyboard back end noticed it.
// Runs on the back end's delivering thread; it waits for nothing and registers nothing.

#include <string_view>

#include "shell/app_handle.h"

namespace noru {

inline constexpr const char* kShortcutHandlerTarget = "noru_app_lib::shortcut::handler";

// "transcribe" and "transcribe_with_post_process" go to the transcription coordinator with the
// activation settings read now; every other id of ACTION_MAP to its action, a press to its
// start and a release to its stop, and "cancel" only as a press while a recording runs.
void handle_shortcut_event(const shell::AppHandle& app, std::string_view binding_id,
                           std::string_view shortcut, bool pressed);

}  // namespace noru
