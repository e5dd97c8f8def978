#pragma once
// The typed events the web UI can listen to, by name. Built once at start-up on the main
// thread and then handed to the set-up hook; not shared between threads while it changes.

#include <map>
#include <string>

namespace noru {

// Event name → payload type. The payload types are described by their type names until the
// subsystems that send them define them.
struct TypedEventRegistry {
  std::map<std::string, std::string, std::less<>> events;  // ordered by name
};

// Inserts `name` with `payload_type`, replacing an earlier entry of the same name; returns
// whether the name was already present.
bool register_typed_event(TypedEventRegistry& registry, std::string name, std::string payload_type);

}  // namespace noru
