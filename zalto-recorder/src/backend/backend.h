#pragma once
// The seam between the capture engine and the platform: the engine holds one RecorderBackend,
// asks it for a prepared stream on a device, and runs that stream with the library's own
// callbacks. The engine never calls the audio host directly.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "capture/transport/transport.h"
#include "zalto_recorder/input_device.h"
#include "zalto_recorder/microphone_permission.h"
#include "zalto_recorder/recorder_backend_error.h"

namespace zalto::recorder {

template <class T>
using BackendResult = tl::expected<T, RecorderBackendError>;

// The format a prepared stream will deliver: the device's own rate, channels and encoding.
struct CaptureFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleEncoding sample_format = SampleEncoding::F32;

  friend bool operator==(const CaptureFormat&, const CaptureFormat&) = default;
};

// A started platform stream. Owned by the device thread; destroying it stops the stream and
// joins its thread, after which neither callback runs again.
class ActiveCapture {
 public:
  virtual ~ActiveCapture() = default;
  // Pause (false) or resume (true) capture between recordings; a back end may ignore it.
  virtual void set_active(bool active) = 0;
  // Polled on supervision ticks: a failure the back end can only find by asking.
  virtual BackendResult<void> check() = 0;
};

// A stream about to be built: the resolved device and its preferred format, no stream yet.
// Used by the thread that opened it; `run` consumes it. Dropping it unrun releases the device.
class CaptureStreamHandle {
 public:
  virtual ~CaptureStreamHandle() = default;
  // The device, with `channels` set to the format's channel count.
  virtual const InputDevice& device() const = 0;
  virtual CaptureFormat format() const = 0;
  // Builds the stream with the library's callbacks and starts it. From the moment the stream
  // exists its thread may call both callbacks; on failure both are released uncalled.
  virtual BackendResult<std::unique_ptr<ActiveCapture>> run(InputDataCallback data,
                                                            StreamErrorCallback errors) && = 0;
};

// Devices, streams and the microphone permission of one platform. Shared by reference count
// between the engine's threads: every operation is safe from any thread.
class RecorderBackend {
 public:
  virtual ~RecorderBackend() = default;
  virtual BackendResult<std::vector<InputDevice>> list_input_devices() = 0;
  // The device with exactly this id, or the system default when none is given.
  virtual BackendResult<std::unique_ptr<CaptureStreamHandle>> open_stream(
      const std::optional<std::string>& device_id) = 0;
  virtual MicrophonePermission microphone_permission() = 0;
  // True when a denied permission leaves a stream running silent instead of failing it: the
  // engine then checks the permission itself before running a stream and each recording.
  virtual bool permission_denial_is_silent() = 0;
};

}  // namespace zalto::recorder
