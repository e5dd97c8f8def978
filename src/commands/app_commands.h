#pragma once
// The commands built so far, registered on the dispatcher at start-up. Each later module adds
// its own commands here, through the dispatcher's one registration point.

#include "commands/dispatcher.h"

namespace noru {

// The notice, folder, setting, audio, permission, history, job, model and action commands. Call
// once per dispatcher.
void register_app_commands(CommandDispatcher& dispatcher);

}  // namespace noru
