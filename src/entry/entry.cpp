/*
 * Sets the Vulkan loader variable when neither its presence nor the keep flag forbids it, and
 * picks the mode from the first argument.
 */
#include "entry/entry.h"

namespace noru {

void apply_vulkan_policy(Environment& env) {
  if (env.get(kVulkanLayersVar)) return;  // present, even empty: the user's choice
  if (env_flag_is_truthy(kKeepVulkanLayersVar, env)) return;
  env.set(kVulkanLayersVar, kVulkanLayersPolicy);
}

Mode select_mode(const std::vector<std::string>& argv) {
  return argv.size() > 1 && argv[1] == kWorkerSwitch ? Mode::Worker : Mode::Application;
}

}  // namespace noru
