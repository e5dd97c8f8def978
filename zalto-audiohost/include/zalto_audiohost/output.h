#pragma once
// The output side of the audio host: the render endpoints in the system's order with their
// names, the default output, a shared-mode render stream that plays a sound to its end, and
// the mute flag of the default render endpoint.
//
// Any thread may call these; each call makes sure COM is initialised on its thread (the mute
// functions use the multithreaded apartment for the length of the call). Nothing here raises:
// conditions the capture side treats as faults come back as errors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/clock/clock.h"
#include "win32/audioclient.h"
#include "zalto_audiohost/com_ptr.h"
#include "zalto_audiohost/device.h"
#include "zalto_audiohost/host_error.h"

namespace zalto::audiohost {

// A render endpoint as the listing found it. `name` is absent when it cannot be read.
struct OutputDeviceEntry {
  HostDevice device;
  std::optional<std::string> name;
};

// The active render endpoints in the system's order.
HostResult<std::vector<OutputDeviceEntry>> enumerate_output_devices();

// The default render endpoint of the console role, held as that endpoint; none when the system
// has no output device now.
HostResult<std::optional<HostDevice>> default_output_device();

// Decoded audio: interleaved 32-bit float frames.
struct Sound {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::vector<float> samples;
};

// `sound` in `channels` and `rate`, each sample scaled by `gain` (not clamped). Channels: a
// mono sound goes to every channel, a sound mixed down to mono is the mean of its channels,
// otherwise channel c takes the sound's channel c (silence past its last). Rate: linear
// interpolation, floor(frames x rate / sound rate) frames (at least one of a non-empty sound).
std::vector<float> convert_sound(const Sound& sound, std::uint16_t channels, std::uint32_t rate,
                                 float gain);

// A started shared-mode render stream on one endpoint, in the endpoint's mix format. Stopped
// and released when destroyed. Use from one thread.
class RenderStream {
 public:
  // Activates an audio client on the device's endpoint, initialises it with the mix format
  // and starts it. No second attempt with another format.
  static HostResult<RenderStream> open(const HostDevice& device);

  RenderStream(RenderStream&&) noexcept = default;
  RenderStream& operator=(RenderStream&&) noexcept = default;
  ~RenderStream();

  std::uint16_t channels() const { return channels_; }
  std::uint32_t sample_rate() const { return sample_rate_; }

  // Writes the sound, converted to the stream's format and scaled by `gain`, and returns once
  // the device has played all of it. Between writes it waits one device period on `clock`.
  HostResult<void> play(const Sound& sound, float gain, noru::Clock& clock);

 private:
  RenderStream() = default;

  ComPtr<IAudioRenderClient> render_;
  ComPtr<IAudioClient> client_;
  std::uint16_t channels_ = 0;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t container_bytes_ = 0;  // per sample
  bool is_float_ = false;
  std::uint32_t buffer_frames_ = 0;
  REFERENCE_TIME period_ = 0;  // 100-ns units
};

// The mute flag of the default render endpoint in the multimedia role; none when it cannot be
// read (no endpoint, or any call on the way failing).
std::optional<bool> get_default_render_mute();
// Sets that flag. Every failure is ignored.
void set_default_render_mute(bool muted);

}  // namespace zalto::audiohost
