/*
 * Builds the command list and the event registry of the IPC surface around one shared type
 * registry, and treats a repeated event name as fatal.
 */
#include "app/typed_surface.h"

#include <string>

#include "core/log/log.h"
#include "logging/logging.h"

namespace noru {
namespace {

void register_or_die(TypedEventRegistry& registry, const TypedEventEntry& entry) {
  // A true result means the name was already taken.
  if (register_typed_event(registry, std::string(entry.name), entry.describe))
    log::fatal(kAppLogTarget,
               fmt::format("Another event with name {} is already registered!", entry.name));
}

}  // namespace

TypedSurface declare_typed_surface(std::span<const TypedEventEntry> extra) {
  TypedSurface surface;
  surface.commands = build_typed_command_list(surface.types);
  for (const auto& entry : kTypedEvents) register_or_die(surface.events, entry);
  for (const auto& entry : extra) register_or_die(surface.events, entry);
  // Runs after both loops, so that the events in `extra` are described too.
  describe_typed_events(surface.events, surface.types);
  return surface;
}

}  // namespace noru
