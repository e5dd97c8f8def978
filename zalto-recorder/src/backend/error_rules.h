#pragma once
// How the engine turns the back end's errors into its own: one rule for opening and listing,
// one for the errors a running stream reports. Pure apart from the one permission read.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "capture/engine/capture_shared.h"
#include "zalto_recorder/input_device.h"
#include "zalto_recorder/microphone_permission.h"
#include "zalto_recorder/recorder_backend_error.h"
#include "zalto_recorder/recorder_error.h"

namespace zalto::recorder {

// A failed audio host call: "{context}: {host text}", its kind from the host's kind (numbered
// as the host numbers them), then classified. `host_text` is the host error's display form.
RecorderBackendError wrap_host_error(std::string_view context, std::uint8_t host_kind,
                                     std::string_view host_text);

// A missing, busy or refused device keeps its meaning; everything else is Backend. The detail
// is the back end's message (after the privacy hint for a refusal); `device` is attached.
RecorderError recorder_error_from_open(RecorderBackendError error,
                                       std::optional<InputDevice> device);

// What a stream error of the running session means. A vanished device is a refused permission
// when the consent store says so: `microphone_permission` is asked only then, and only when
// the back end does not report refusals silently.
RecorderError recorder_error_from_stream(
    bool permission_denial_is_silent,
    const std::function<MicrophonePermission()>& microphone_permission, const CaptureShared& shared,
    RecorderBackendError error);

}  // namespace zalto::recorder
