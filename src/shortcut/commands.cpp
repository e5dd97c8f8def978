#include "shortcut/commands.h"

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"

namespace noru::shortcut {

std::string to_json_text(const SecureInputStatus& s) {
  nlohmann::ordered_json out;
  out["enabled"] = s.enabled;
  out["sustained"] = s.sustained;
  out["culprit_pid"] = s.culprit_pid ? nlohmann::ordered_json(*s.culprit_pid) : nullptr;
  out["culprit_name"] = s.culprit_name ? nlohmann::ordered_json(*s.culprit_name) : nullptr;
  out["fallback_active"] = s.fallback_active;
  out["covered_bindings"] = s.covered_bindings;
  out["degraded_bindings"] = s.degraded_bindings;
  out["uncovered_bindings"] = s.uncovered_bindings;
  out["recorder_blocked"] = s.recorder_blocked;
  return out.dump();
}

void register_shortcut_commands(CommandDispatcher& d) {
  d.register_command("get_secure_input_status", sync_command([](const shell::AppHandle&) {
                       return JsonText{to_json_text(SecureInputStatus{})};
                     }));
}

}  // namespace noru::shortcut
