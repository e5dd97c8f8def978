/*
 * Connects the seams for microphone capture and output mute to the capture library and the audio
 * host, and supplies the factories that hand the implementations out as shared pointers. The
 * capture host lists devices and opens sessions; each successful open gives the caller its own
 * engine, which owns one recorder and forwards start, stop and close to it. A sink moves into the
 * engine at the start and comes back in the start failure or the stop reply. The host's one piece
 * of state is the set of resampler designs that its sessions share.
 */
#include "managers/audio/capture.h"

#include <utility>

#include "zalto_audiohost/output.h"
#include "zalto_recorder/devices.h"
#include "zalto_recorder/fft_converter.h"

namespace noru::audio {
namespace {

class ZaltoEngine final : public CaptureEngine {
 public:
  explicit ZaltoEngine(zr::Recorder recorder) : recorder_(std::move(recorder)) {}

  tl::expected<void, zr::StartFailure> start_recording(
      std::unique_ptr<zr::AudioSink> sink) override {
    return recorder_.start_capture_recording(std::move(sink));
  }
  zr::RecorderResult<zr::StopReply> stop_recording() override {
    return recorder_.stop_capture_recording();
  }
  zr::RecorderResult<void> close() override { return recorder_.close_capture_engine(); }

 private:
  zr::Recorder recorder_;
};

class ZaltoHost final : public CaptureHost {
 public:
  tl::expected<std::vector<zr::InputDevice>, zr::RecorderError> list_input_devices() override {
    return zr::list_input_devices();
  }

  zr::RecorderResult<std::unique_ptr<CaptureEngine>> open(const CaptureOpen& request,
                                                          zr::OnFailure on_failure) override {
    zr::CaptureEnvironment environment = zr::default_capture_environment(zr::audio_host_backend());
    // Set before the environment is moved into the open below; without it a session would not
    // share this host's designs.
    environment.converter_designs = converter_designs_;
    auto recorder =
        zr::open_capture_engine(request.config, std::move(on_failure), std::move(environment));
    if (!recorder) return tl::unexpected(std::move(recorder.error()));
    return std::make_unique<ZaltoEngine>(std::move(*recorder));
  }

 private:
  // An on-demand microphone opens a session per recording: its resampler is designed once.
  const std::shared_ptr<zr::ConverterDesigns> converter_designs_ =
      std::make_shared<zr::ConverterDesigns>();
};

class NoOutputMute final : public OutputMute {
 public:
  // None makes the manager record the earlier mute state as unknown.
  std::optional<bool> get_default_render_mute() override { return std::nullopt; }
  void set_default_render_mute(bool) override {}
};

class AudioHostMute final : public OutputMute {
 public:
  std::optional<bool> get_default_render_mute() override {
    return zalto::audiohost::get_default_render_mute();
  }
  void set_default_render_mute(bool muted) override {
    zalto::audiohost::set_default_render_mute(muted);
  }
};

}  // namespace

std::shared_ptr<CaptureHost> zalto_capture_host() { return std::make_shared<ZaltoHost>(); }

std::shared_ptr<OutputMute> no_output_mute() { return std::make_shared<NoOutputMute>(); }
std::shared_ptr<OutputMute> audio_host_output_mute() { return std::make_shared<AudioHostMute>(); }

}  // namespace noru::audio
