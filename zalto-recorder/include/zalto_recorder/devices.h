#pragma once
// The machine's microphones and the back end that capture sessions run on. Safe from any
// thread.

#include <memory>
#include <vector>

#include <tl/expected.hpp>

#include "zalto_recorder/input_device.h"
#include "zalto_recorder/recorder_error.h"

namespace zalto::recorder {

class RecorderBackend;

// The process-wide audio host back end, made on first use; hand it to open_capture_engine.
std::shared_ptr<RecorderBackend> audio_host_backend();

// The active capture endpoints with their channel counts, through the process-wide back end.
// A failure is a RecorderError without a device (DeviceUnavailable, DeviceBusy and
// PermissionDenied kept, else Backend).
tl::expected<std::vector<InputDevice>, RecorderError> list_input_devices();

}  // namespace zalto::recorder
