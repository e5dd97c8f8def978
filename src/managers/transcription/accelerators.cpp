/*
 * Turns the engine's device listing into a start-up log line and into the choices for the settings
 * page. Both functions call the lister themselves and treat a failed listing as an ordinary
 * outcome, while an empty listing counts as success.
 */
#include "managers/transcription/accelerators.h"

#include <fmt/format.h>

#include "core/log/log.h"

namespace noru {

void init_engine(bool gpu_disabled, const ComputeDeviceLister& list_devices) {
  if (gpu_disabled)
    NORU_WARN(kTranscriptionTarget,
              "Windows x64 build is running under emulation on an ARM64 host; disabling kelvano "
              "GPU acceleration and using CPU");
  const auto devices = list_devices();
  if (!devices) {
    // The supervisor logged the cause; this line only says what it costs.
    NORU_WARN(kTranscriptionTarget, "kelvano compute devices are unavailable: {}",
              "compute devices could not be listed (see the log for why)");
    return;
  }
  // Two devices give, for example, "A (gpu), B (cpu)"; with none, the brackets in the log stay
  // empty.
  std::string listed;
  for (const auto& device : *devices) {
    if (!listed.empty()) listed += ", ";
    listed += fmt::format("{} ({})", device.name, device.kind);
  }
  NORU_INFO(kTranscriptionTarget, "kelvano initialized with {} compute device(s): [{}]",
            devices->size(), listed);
}

AvailableAccelerators available_accelerators(bool gpu_disabled,
                                             const ComputeDeviceLister& list_devices) {
  AvailableAccelerators answer;
  if (gpu_disabled) answer.transcribe = {"cpu"};
  else answer.transcribe = {"auto", "cpu", "gpu"};
  const auto devices = list_devices();
  // The transcribe choices are already filled in, so a failed listing costs only the GPU entries.
  if (!devices) return answer;
  for (const auto& device : *devices) {
    if (device.device_type != engine_supervisor::protocol::DeviceType::Gpu &&
        device.device_type != engine_supervisor::protocol::DeviceType::Igpu)
      continue;
    // The name stands in for an empty description. Memory is divided down to whole mebibytes, so
    // 8,589,934,592 bytes become 8192 and any remainder is dropped.
    answer.gpu_devices.push_back(
        GpuDeviceOption{device.key, device.description.empty() ? device.name : device.description,
                        device.memory_total / (1024 * 1024)});
  }
  return answer;
}

}  // namespace noru
