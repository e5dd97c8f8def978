#pragma once
// What the commands drive of the speech engine's side: the transcription manager's accelerator
// listing and reload mark, and its supervisor's GPU mark. The transcription manager is managed
// under this interface type; where none runs (the desktop start-up makes none yet) it is
// absent, and the commands that need it answer or log so.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/format/record.h"

namespace noru {

// One GPU the engine can run on, as the settings page lists it.
struct GpuDeviceOption {
  std::string id;
  std::string name;
  std::uint64_t total_vram_mb = 0;
  friend bool operator==(const GpuDeviceOption&, const GpuDeviceOption&) = default;
};
constexpr auto describe(const GpuDeviceOption*) {
  return format::record(
      "GpuDeviceOption", format::field("id", &GpuDeviceOption::id),
      format::field("name", &GpuDeviceOption::name),
      format::field("total_vram_mb", &GpuDeviceOption::total_vram_mb).exported_as_kind("usize"));
}

// The accelerator choices this build offers and the GPUs found.
struct AvailableAccelerators {
  std::vector<std::string> transcribe;
  std::vector<GpuDeviceOption> gpu_devices;
  friend bool operator==(const AvailableAccelerators&, const AvailableAccelerators&) = default;
};
constexpr auto describe(const AvailableAccelerators*) {
  return format::record("AvailableAccelerators",
                        format::field("transcribe", &AvailableAccelerators::transcribe),
                        format::field("gpu_devices", &AvailableAccelerators::gpu_devices));
}

// Safe from any thread. `available_accelerators` may start a worker process and block.
class EngineControls {
 public:
  virtual ~EngineControls() = default;
  virtual AvailableAccelerators available_accelerators() = 0;
  // The next model load loads again with the settings then stored, even when one is loaded.
  virtual void mark_engine_reload_pending() = 0;
  // The supervisor's clear_gpu_unavailable: true when a mark was cleared (then it logged).
  virtual bool clear_gpu_unavailable(std::string_view reason) = 0;
};

}  // namespace noru
