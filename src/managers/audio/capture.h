#pragma once
// What the recording manager needs of the capture library and of the output endpoint, behind
// two small seams: the shipped program uses zalto-recorder and the audio host, tests script
// device lists, opens, deliveries and stop outcomes.

#include <memory>
#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "zalto_recorder/audio_sink.h"
#include "zalto_recorder/input_device.h"
#include "zalto_recorder/recorder.h"
#include "zalto_recorder/recorder_error.h"

namespace noru::audio {

namespace zr = zalto::recorder;

// One open capture session. Used from one thread at a time (the manager's `recorder` lock).
class CaptureEngine {
 public:
  virtual ~CaptureEngine() = default;
  virtual tl::expected<void, zr::StartFailure> start_recording(
      std::unique_ptr<zr::AudioSink> sink) = 0;
  virtual zr::RecorderResult<zr::StopReply> stop_recording() = 0;
  virtual zr::RecorderResult<void> close() = 0;
};

struct CaptureOpen {
  zr::RecorderConfig config;
  // The library has no AirPods switch on this platform; the flag travels for other hosts.
  bool airpods_mode = false;
};

// Devices and sessions. Safe from any thread.
class CaptureHost {
 public:
  virtual ~CaptureHost() = default;
  virtual tl::expected<std::vector<zr::InputDevice>, zr::RecorderError> list_input_devices() = 0;
  // `on_failure` gets the session's first failure, on the library's notify thread.
  virtual zr::RecorderResult<std::unique_ptr<CaptureEngine>> open(const CaptureOpen& request,
                                                                  zr::OnFailure on_failure) = 0;
};

// The capture library over its process-wide audio host.
std::shared_ptr<CaptureHost> zalto_capture_host();

// The mute switch of the default render endpoint. Failures are silent. Safe from any thread.
class OutputMute {
 public:
  virtual ~OutputMute() = default;
  // None when the state cannot be read.
  virtual std::optional<bool> get_default_render_mute() = 0;
  virtual void set_default_render_mute(bool muted) = 0;
};

// Reads nothing and changes nothing.
std::shared_ptr<OutputMute> no_output_mute();
// The default render endpoint's mute, through the audio host.
std::shared_ptr<OutputMute> audio_host_output_mute();

}  // namespace noru::audio
