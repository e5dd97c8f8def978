#include "app/typed_surface.h"

#include <string>

#include "commands/app_commands.h"
#include "core/log/log.h"
#include "logging/logging.h"

namespace noru {
namespace {

void register_or_die(TypedEventRegistry& registry, const TypedEventEntry& entry) {
  if (register_typed_event(registry, std::string(entry.name), std::string(entry.payload_type)))
    log::fatal(kAppLogTarget,
               fmt::format("Another event with name {} is already registered!", entry.name));
}

}  // namespace

TypedCommandList build_typed_command_list() {
  auto dispatcher = std::make_shared<CommandDispatcher>();
  register_app_commands(*dispatcher);
  return {std::move(dispatcher)};
}

TypedSurface declare_typed_surface(std::span<const TypedEventEntry> extra) {
  TypedSurface surface{build_typed_command_list(), {}};
  for (const auto& entry : kTypedEvents) register_or_die(surface.events, entry);
  for (const auto& entry : extra) register_or_die(surface.events, entry);
  return surface;
}

}  // namespace noru
