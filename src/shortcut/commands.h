#pragma once
// The shortcut module's commands besides key recording and the bindings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace noru {

class CommandDispatcher;

namespace shortcut {

// Whether the system's secure text input keeps shortcuts or key recording from working. This
// platform has no such mode: always the default, nothing blocked.
struct SecureInputStatus {
  bool enabled = false;
  bool sustained = false;
  std::optional<std::int32_t> culprit_pid;
  std::optional<std::string> culprit_name;
  bool fallback_active = false;
  std::vector<std::string> covered_bindings;
  std::vector<std::string> degraded_bindings;
  std::vector<std::string> uncovered_bindings;
  bool recorder_blocked = false;
};
std::string to_json_text(const SecureInputStatus& status);

void register_shortcut_commands(CommandDispatcher& dispatcher);

}  // namespace shortcut
}  // namespace noru
