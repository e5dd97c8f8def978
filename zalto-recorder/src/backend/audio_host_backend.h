#pragma once
// The capture back end over the WASAPI audio host: device resolution by id or the system
// default, the device's preferred format, and the input stream built and started with the
// library's callbacks. It keeps no state of its own (the host keeps the devices); the clock
// and the thread factory are only what it measures with and starts the stream thread on.
//
// Faults of the host (HostFault) leave open_stream and run to the device thread's top, which
// reports them; list_input_devices returns them as errors.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "core/clock/clock.h"
#include "core/thread/thread.h"
#include "zalto_audiohost/traits.h"
#include "zalto_recorder/devices.h"

namespace zalto::recorder {

// Safe from any thread.
class AudioHostBackend final : public RecorderBackend {
 public:
  explicit AudioHostBackend(noru::Clock& clock = noru::system_clock(),
                            noru::ThreadFactory& threads = noru::default_thread_factory())
      : clock_(clock), threads_(threads) {}

  // The active capture endpoints with their channel counts. A host fault is an Other error
  // with the fault's text.
  BackendResult<std::vector<InputDevice>> list_input_devices() override;
  // The device whose id is exactly `device_id`, else (no id) the system default, bound to
  // its endpoint when the listing has it; with the device's preferred format.
  BackendResult<std::unique_ptr<CaptureStreamHandle>> open_stream(
      const std::optional<std::string>& device_id) override;
  MicrophonePermission microphone_permission() override;
  bool permission_denial_is_silent() override { return false; }

 private:
  noru::Clock& clock_;
  noru::ThreadFactory& threads_;
};

// The capture library's encoding of a host sample type; the DSD types are refused
// (UnsupportedFormat "Unsupported sample format: DsdU8").
BackendResult<SampleEncoding> capture_encoding_of(audiohost::SampleType type);

}  // namespace zalto::recorder
