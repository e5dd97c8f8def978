#pragma once
// The one table of the program's commands, in the order of the typed export: each row binds
// the handler its owner built, and the runner that decodes its arguments also describes them,
// so the dispatcher, the export and the web UI's bindings cannot drift apart.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/setting_side_effects.h"
#include "shortcut/key_recording.h"
#include "shortcut/shortcut.h"
#include "typed_export/type_description.h"

namespace noru {

inline constexpr std::size_t kCommandCount = 134;

// Every command registered through the one registration point and its description, in
// catalogue order. Immutable once built; safe from any thread.
struct TypedCommandList {
  std::shared_ptr<const CommandDispatcher> dispatcher;
  std::vector<typed_export::CommandDescription> commands;
};

// What some rows call outside the application, replaceable by tests.
struct CommandTableSeams {
  shortcut::KeyRecordingSeams key_recording = shortcut::default_key_recording_seams();
  ShortcutRegistration shortcuts{&register_shortcut, &unregister_shortcut};
};

// Describes every command into `registry` (empty at start-up), which then holds every named
// type the commands reach. Cannot fail.
TypedCommandList build_typed_command_list(typed_export::TypeRegistry& registry);

// Registers every row of the table on `dispatcher` (tests that run commands).
void register_command_table(CommandDispatcher& dispatcher, CommandTableSeams seams = {});

}  // namespace noru
