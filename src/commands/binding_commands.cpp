/*
 * Puts the shortcut commands on a dispatcher, pairing a served name with a handler and the
 * arguments it reads. command_rows in command_table.cpp lists the same names with the same
 * arguments, so a change to one of them has to be made in both places.
 */
#include "commands/binding_commands.h"

#include <string>

#include "shortcut/backend_switch.h"
#include "shortcut/binding_change.h"

namespace noru {

void register_binding_commands(CommandDispatcher& d) {
  const Arg<std::string> id{"id"};
  // Arguments bind by position after the app: `id` fills binding_id, and the argument named
  // "binding" carries the chord, not the binding's id.
  d.register_command(
      "change_binding",
      sync_command(
          [](const shell::AppHandle& app, const std::string& binding_id, const std::string& chord) {
            return change_binding_impl(app, binding_id, chord);
          },
          id, Arg<std::string>{"binding"}));
  d.register_command(
      "reset_binding",
      sync_command([](const shell::AppHandle& app,
                      const std::string& binding_id) { return reset_binding(app, binding_id); },
                   id));
  d.register_command("suspend_all_bindings", sync_command(&suspend_all_shortcuts));
  d.register_command("resume_all_bindings", sync_command(&resume_all_shortcuts));
  d.register_command("initialize_shortcuts", sync_command(&initialize_shortcuts));
  d.register_command("change_keyboard_implementation_setting",
                     sync_command(
                         [](const shell::AppHandle& app, const std::string& implementation) {
                           return change_keyboard_implementation_setting(app, implementation);
                         },
                         Arg<std::string>{"implementation"}));
}

}  // namespace noru
