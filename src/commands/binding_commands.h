#pragma once
// The commands of the shortcut page and the keyboard back end: changing and resetting one
// binding, suspending and resuming all, the start-up registration and the back-end switch.

#include "commands/dispatcher.h"

namespace noru {

void register_binding_commands(CommandDispatcher& dispatcher);

}  // namespace noru
