#include "actions/action_map.h"

namespace noru {

const ActionMap& ACTION_MAP() {
  static const ActionMap actions;
  return actions;
}

std::shared_ptr<ShortcutAction> find_action(const ActionMap& actions, std::string_view binding_id) {
  auto found = actions.find(binding_id);
  return found == actions.end() ? nullptr : found->second;
}

}  // namespace noru
