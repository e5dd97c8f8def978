#pragma once
// The engine's start-up report and the accelerator choices offered to the settings page.
// Safe from any thread; listing the devices may start an engine worker and block, so callers
// stay off the user-interface thread.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "engine_supervisor/protocol/records.h"
#include "managers/transcription/engine_controls.h"

namespace noru {

inline constexpr std::string_view kTranscriptionTarget = "noru_app_lib::managers::transcription";

// The supervisor's device listing (EngineSupervisor::list_compute_devices): none when it
// failed, after logging why.
using ComputeDeviceLister =
    std::function<std::optional<std::vector<engine_supervisor::protocol::DeviceInfo>>()>;

// Logs the emulation warning when `gpu_disabled`, then the devices found or their absence.
void init_engine(bool gpu_disabled, const ComputeDeviceLister& list_devices);

// "cpu" alone when `gpu_disabled`, else "auto", "cpu", "gpu"; the GPUs (discrete and
// integrated) in the listing's order, none when the listing failed. Never fails.
AvailableAccelerators available_accelerators(bool gpu_disabled,
                                             const ComputeDeviceLister& list_devices);

}  // namespace noru
