/*
 * Keeps one payload type per event name, so registering a name again overwrites the earlier type.
 */
#include "app/event_registry.h"

#include <utility>

namespace noru {

bool register_typed_event(TypedEventRegistry& registry, std::string name,
                          std::string payload_type) {
  auto [it, inserted] = registry.events.insert_or_assign(std::move(name), std::move(payload_type));
  return !inserted;
}

}  // namespace noru
