#pragma once
// What `main` decides before anything else runs: the Vulkan loader policy and the mode.

#include <string>
#include <vector>

#include "core/env/env.h"

namespace noru {

inline constexpr const char* kVulkanLayersVar = "VK_LOADER_LAYERS_DISABLE";
inline constexpr const char* kKeepVulkanLayersVar = "NORU_KEEP_VULKAN_IMPLICIT_LAYERS";
inline constexpr const char* kVulkanLayersPolicy = "~implicit~";
inline constexpr const char* kWorkerSwitch = "--transcribe-worker";

// Keeps implicit Vulkan layers out of the engine unless the user set the variable or opted
// out. Runs before any thread exists; child processes inherit the result.
void apply_vulkan_policy(Environment& env);

enum class Mode { Worker, Application };

// The worker is chosen only by an exact first argument; everything else is parsed.
Mode select_mode(const std::vector<std::string>& argv);

}  // namespace noru
