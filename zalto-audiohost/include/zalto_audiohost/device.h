#pragma once
// Devices of the audio host: the handle naming a system default or one endpoint, its names and
// identifier, the listing of the capture endpoints, the activation of its audio client, its
// default format, and the shared-mode capture set-up that a stream is built around.
//
// Any thread may call these; each call makes sure COM is initialised on its thread. Conditions
// Windows should never produce raise a HostFault (host_error.h), which the thread's top catches.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/sync/guarded.h"
#include "win32/audioclient.h"
#include "win32/mmdevice.h"
#include "zalto_audiohost/com_ptr.h"
#include "zalto_audiohost/host_error.h"
#include "zalto_audiohost/traits.h"
#include "zalto_recorder/input_device.h"
#include "zalto_recorder/recorder_backend_error.h"

namespace zalto::audiohost {

template <class T>
using HostResult = tl::expected<T, HostError>;

// The host's name in device records, and the prefix of stable device identifiers.
inline constexpr std::string_view kHostName = "WASAPI";
inline constexpr std::string_view kHostId = "wasapi";

enum class HostDeviceKind : std::uint8_t { DefaultOutput = 0, DefaultInput = 1, Endpoint = 2 };

// The cached audio client of a device: filled on demand, emptied when a capture set-up takes
// it. A holder that unwinds by a fault poisons it.
using AudioClientSlot = noru::Guarded<ComPtr<IAudioClient>>;
using AudioClientGuard = noru::Guard<ComPtr<IAudioClient>>;

// A device: one of the two system defaults (resolved again by every operation, so it follows
// the user's choice) or one endpoint. Copies share the client slot; every handle made by the
// factories below gets a new, empty one.
class HostDevice {
 public:
  static HostDevice default_output();
  static HostDevice default_input();
  static HostDevice endpoint(ComPtr<IMMDevice> device);

  HostDeviceKind kind() const { return kind_; }
  // The held endpoint; null for the default kinds.
  IMMDevice* endpoint_device() const { return endpoint_.get(); }
  AudioClientSlot& client_slot() const { return *slot_; }

 private:
  HostDevice(HostDeviceKind kind, ComPtr<IMMDevice> endpoint);

  HostDeviceKind kind_;
  ComPtr<IMMDevice> endpoint_;
  std::shared_ptr<AudioClientSlot> slot_;
};

// An enumerated capture endpoint: its record and a handle the opening code can keep.
struct InputDeviceEntry {
  recorder::InputDevice device;
  HostDevice host_device;
};

// The device's endpoint with a reference of its own; none when a default has no endpoint now.
ComPtr<IMMDevice> resolve_endpoint(const HostDevice& device);
// eRender or eCapture. Faults: "could not query IMMDevice interface for IMMEndpoint", "could
// not get endpoint data_flow".
EDataFlow data_flow(const HostDevice& device);
bool supports_input(const HostDevice& device);
// The friendly name, else the device description, else "Unknown". Fault: "could not open
// property store".
std::string device_name(const HostDevice& device);
// A VT_LPWSTR value of at most 32,767 units as UTF-8 (unpaired surrogates as U+FFFD).
std::optional<std::string> read_string_property(IPropertyStore* store, const PROPERTYKEY& key);
// A DefaultInput handle when the system has a default capture endpoint now.
std::optional<HostDevice> default_input_device();
// Whether the flow has a default endpoint for the console role now. A failed query, or a fault
// while making it, counts as none.
bool default_endpoint_remains(EDataFlow flow);

// The active capture endpoints in the system's order, with their records. `include_channels`
// reads each one's default format (activating an audio client per endpoint).
tl::expected<std::vector<InputDeviceEntry>, recorder::RecorderBackendError> enumerate_input_devices(
    bool include_channels);

// The endpoint identifier as UTF-8.
HostResult<std::string> endpoint_id(const HostDevice& device);

// The device's slot, locked, holding an audio client (activated now when it was empty).
HostResult<AudioClientGuard> lock_audio_client(const HostDevice& device);

// Why an activation failed: its code and the thread's error information of the moment.
struct ActivationFailure {
  HRESULT code = 0;
  ComPtr<IErrorInfo> error_info;
};
// Activates an audio client on a device interface path through ActivateAudioInterfaceAsync and
// waits for the system's completion, without a time limit: the caller bounds the whole opening.
tl::expected<ComPtr<IAudioClient>, ActivationFailure> activate_default_interface(LPCWSTR path);

// An initialised shared-mode, event-driven capture stream, not yet started. Owns one reference
// to each interface and the audio event; the interfaces are released before the event closes.
struct CaptureSetup {
  ComPtr<IAudioCaptureClient> capture_client;
  StreamParams params;
  std::chrono::nanoseconds latency{0};
  ComPtr<IAudioClient> audio_client;
  ComPtr<IAudioClock> audio_clock;
  OwnedHandle audio_event;  // auto-reset; WASAPI signals it when data is ready
  std::uint32_t max_frames_in_buffer = 0;
  std::uint32_t period_frames = 0;
  std::uint16_t bytes_per_frame = 0;
  bool playing = false;
  SampleType sample_type = SampleType::F32;

  CaptureSetup() = default;
  CaptureSetup(CaptureSetup&&) noexcept = default;
  CaptureSetup& operator=(CaptureSetup&&) noexcept = default;
  ~CaptureSetup() {
    capture_client.reset();
    audio_clock.reset();
    audio_client.reset();
  }
};

// Initialises the device's audio client for capture (loopback on a render endpoint) in the
// encoding of `type`. The client is taken out of the device's slot: the next use activates a
// fresh one.
HostResult<CaptureSetup> open_capture(const HostDevice& device, const StreamParams& params,
                                      SampleType type);

// The device's mix format as channels, rate, encoding and buffer range. The client stays in
// the slot.
HostResult<DeviceFormat> default_input_format(const HostDevice& device);

}  // namespace zalto::audiohost
