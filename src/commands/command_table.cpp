#include "commands/command_table.h"

#include "commands/app_commands.h"

namespace noru {

TypedCommandList build_typed_command_list(typed_export::TypeRegistry&) {
  auto dispatcher = std::make_shared<CommandDispatcher>();
  register_app_commands(*dispatcher);
  return {std::move(dispatcher), {}};
}

void register_command_table(CommandDispatcher& dispatcher) { register_app_commands(dispatcher); }

}  // namespace noru
