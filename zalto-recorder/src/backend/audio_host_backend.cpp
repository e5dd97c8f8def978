// The audio host back end: device resolution, the preferred format, and running the stream.

#include "backend/audio_host_backend.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "backend/error_rules.h"
#include "backend/permission/permission.h"
#include "core/error/error.h"
#include "core/format/format.h"
#include "core/log/log.h"
#include "zalto_audiohost/device.h"
#include "zalto_audiohost/host_error.h"
#include "zalto_audiohost/stream.h"

namespace zalto::recorder {
namespace {

namespace host = zalto::audiohost;

constexpr std::string_view kBackendTarget = "zalto_recorder::backend";

bool debug_enabled() { return noru::log::enabled(noru::log::Level::Debug); }

// The timings are taken only when debug records can be written.
noru::Clock::time_point start_if(bool debug, const noru::Clock& clock) {
  // With debug off this returns the clock's zero point, which must not reach since(); callers
  // guard both calls with the same flag.
  return debug ? clock.now() : noru::Clock::time_point{};
}

// The time since `start` in the debug form ("3.2141ms"); negative counts as zero.
std::string since(const noru::Clock& clock, noru::Clock::time_point start) {
  return noru::format::duration_compact(
      std::max(noru::Clock::duration::zero(), clock.now() - start));
}

// The kind travels as its raw number, so the mapping in wrap_host_error depends on the numeric
// values of the host's enum.
RecorderBackendError wrap(std::string_view context, const host::HostError& error) {
  return wrap_host_error(context, static_cast<std::uint8_t>(error.kind), host::to_string(error));
}

// The host's device object, needed to open a stream, paired with the record that describes it to
// the application. open_stream overwrites the record's channel count once the preferred format is
// known.
struct ResolvedDevice {
  host::HostDevice device;
  InputDevice record;
};

// The id must match exactly, and the first match wins. A failed listing is returned as the error.
BackendResult<ResolvedDevice> resolve_by_id(const std::string& id) {
  auto entries = NORU_TRY(host::enumerate_input_devices(false));
  for (auto& entry : entries) {
    if (entry.device.id == id)
      return ResolvedDevice{std::move(entry.host_device), std::move(entry.device)};
  }
  // A missing id does not fall back to the default device. DeviceUnavailable is one of the kinds
  // recorder_error_from_open keeps, so the caller can tell this case apart.
  return tl::unexpected(RecorderBackendError{fmt::format("No input device with ID {}", id),
                                             RecorderBackendErrorKind::DeviceUnavailable});
}

// Tries to exchange the default device for its entry in the listing, which binds the stream to
// that endpoint. When that cannot be done the default device itself is used, so only the absence
// of a default device is an error here.
BackendResult<ResolvedDevice> resolve_default() {
  auto device = host::default_input_device();
  if (!device)
    return tl::unexpected(
        RecorderBackendError{"No input device found", RecorderBackendErrorKind::DeviceUnavailable});
  std::optional<std::string> endpoint;
  // A failure to read the endpoint id is dropped on purpose: it only costs the binding and the
  // stable id, not the open.
  if (auto id = host::endpoint_id(*device)) endpoint = std::move(*id);

  if (endpoint) {
    // Unlike in resolve_by_id, a failed listing is not returned; control falls through to the
    // unbound device below.
    if (auto entries = host::enumerate_input_devices(false)) {
      for (auto& entry : *entries) {
        const auto id = host::endpoint_id(entry.host_device);
        // Both sides are bare endpoint ids, without the host prefix that the fallback record puts
        // in front of its id.
        if (id && *id == *endpoint)
          return ResolvedDevice{std::move(entry.host_device), std::move(entry.device)};
      }
    }
  }
  // Not bound to an endpoint: the stream follows the system default.
  InputDevice record;
  // The id is the host id, a colon and the endpoint. Without an endpoint it stays empty and
  // id_is_stable is false, so such a record's id cannot be used to find the device again.
  record.id = endpoint ? fmt::format("{}:{}", host::kHostId, *endpoint) : std::string();
  record.name = host::device_name(*device);
  record.occurrence = 0;
  record.backend = std::string(host::kHostName);
  record.is_default = true;
  record.id_is_stable = endpoint.has_value();
  record.is_monitor = false;
  return ResolvedDevice{std::move(*device), std::move(record)};
}

// The running stream. Destroying it tears the stream down (its thread joined).
class HostActiveCapture final : public ActiveCapture {
 public:
  explicit HostActiveCapture(host::InputStream stream) : stream_(std::move(stream)) {}
  void set_active(bool) override {}  // the stream keeps running between recordings
  // Failures of a running stream arrive through the error callback given to run(), so a poll
  // reports nothing.
  BackendResult<void> check() override { return {}; }

 private:
  host::InputStream stream_;
};

// Carries what open_stream resolved until run() consumes it. The clock and thread factory are held
// by reference and must outlive the handle.
class HostStreamHandle final : public CaptureStreamHandle {
 public:
  HostStreamHandle(host::HostDevice device, InputDevice record, CaptureFormat format,
                   host::DeviceFormat preferred, noru::Clock& clock, noru::ThreadFactory& threads)
      : device_(std::move(device)),
        record_(std::move(record)),
        format_(format),
        preferred_(preferred),
        clock_(clock),
        threads_(threads) {}

  // The reference points into the handle, and run() empties the record, so read or copy it before
  // running the stream.
  const InputDevice& device() const override { return record_; }
  CaptureFormat format() const override { return format_; }

  BackendResult<std::unique_ptr<ActiveCapture>>
      run(InputDataCallback data, StreamErrorCallback errors) && override {
    // The handle is spent whatever happens: the stream keeps the device's audio client, which
    // holds what it needs of the device.
    const host::HostDevice device = std::move(device_);
    record_ = InputDevice{};

    const bool debug = debug_enabled();
    // Half a second of frames: 48000 Hz gives 24000 and 44100 Hz gives 22050. An odd rate rounds
    // down.
    const std::uint32_t frames = preferred_.sample_rate / 2;
    if (debug)
      NORU_DEBUG(kBackendTarget, "requesting {}-frame (500 ms) capture buffer from WASAPI", frames);
    // The stream is requested at the device's own rate and channel count, the same values format()
    // has already reported to the engine.
    const host::StreamParams params{host::BufferRequest::fixed(frames), preferred_.sample_rate,
                                    preferred_.channels};
    const auto build_start = start_if(debug, clock_);
    // Reverses the cast in capture_encoding_of, so the values of SampleEncoding and the host's
    // variant numbers must stay aligned. A number without a host type falls back to F32.
    const auto type =
        host::sample_type_of_variant(static_cast<std::uint8_t>(format_.sample_format));
    // The lambda owns the library's callback. It hands on the host's data and count as they are,
    // relabels the variant as a SampleEncoding and ignores the timestamps.
    host::DataCallback on_data = [callback = std::move(data)](
                                     const host::TypedSamples& samples,
                                     const host::CaptureTimestamps&) mutable {
      callback(
          InputSamples{static_cast<SampleEncoding>(samples.variant), samples.data, samples.count});
    };
    // Errors of the running stream are converted by to_backend_error instead of wrap(), so no
    // context text is added here.
    host::ErrorCallback on_error = [callback = std::move(errors)](host::HostError error) mutable {
      callback(host::to_backend_error(std::move(error)));
    };
    auto stream = host::open_input_stream(device, params, type.value_or(host::SampleType::F32),
                                          std::move(on_data), std::move(on_error), threads_);
    if (!stream) return tl::unexpected(wrap("Failed to build input stream", stream.error()));
    // Measured before the start command so that the two logged times do not overlap.
    const std::string build = debug ? since(clock_, build_start) : std::string();

    const auto play_start = start_if(debug, clock_);
    // Opening only builds the stream; capture begins with this command. If it fails, the stream is
    // moved into an inner scope and destroyed there, so its thread has been joined before the
    // caller sees the error.
    if (auto started = stream->send_command(host::StreamCommand::Start); !started) {
      { const host::InputStream torn_down = std::move(*stream); }
      return tl::unexpected(wrap("Failed to start microphone stream", started.error()));
    }
    if (debug)
      NORU_DEBUG(kBackendTarget, "build_stream={} play={}", build, since(clock_, play_start));
    return std::make_unique<HostActiveCapture>(std::move(*stream));
  }

 private:
  host::HostDevice device_;
  InputDevice record_;
  CaptureFormat format_;
  host::DeviceFormat preferred_;
  noru::Clock& clock_;
  noru::ThreadFactory& threads_;
};

}  // namespace

BackendResult<SampleEncoding> capture_encoding_of(audiohost::SampleType type) {
  const auto variant = audiohost::capture_variant(type);
  // The host types without a capture variant, such as DsdU8, are refused here, before a stream is
  // built.
  if (!variant)
    return tl::unexpected(RecorderBackendError{
        fmt::format("Unsupported sample format: {}", audiohost::sample_type_name(type)),
        RecorderBackendErrorKind::UnsupportedFormat});
  return static_cast<SampleEncoding>(*variant);
}

BackendResult<std::vector<InputDevice>> AudioHostBackend::list_input_devices() {
  // NORU_TRY passes on ordinary errors, while the handlers below turn thrown host faults into
  // Other errors. open_stream has no such handlers and lets faults through.
  try {
    auto entries = NORU_TRY(host::enumerate_input_devices(true));
    std::vector<InputDevice> devices;
    devices.reserve(entries.size());
    for (auto& entry : entries) devices.push_back(std::move(entry.device));
    return devices;
  } catch (const std::exception& fault) {
    return tl::unexpected(RecorderBackendError{fault.what(), RecorderBackendErrorKind::Other});
  } catch (...) {
    // Reached only by thrown values that do not derive from std::exception, which offer no text to
    // report.
    return tl::unexpected(
        RecorderBackendError{"non-string panic payload", RecorderBackendErrorKind::Other});
  }
}

BackendResult<std::unique_ptr<CaptureStreamHandle>> AudioHostBackend::open_stream(
    const std::optional<std::string>& device_id) {
  const bool debug = debug_enabled();
  const auto resolve_start = start_if(debug, clock_);
  // A given id is looked up strictly; the system default is considered only when no id was passed.
  auto resolved = NORU_TRY(device_id ? resolve_by_id(*device_id) : resolve_default());
  if (debug) NORU_DEBUG(kBackendTarget, "resolve_device={}", since(clock_, resolve_start));

  const auto fetch_start = start_if(debug, clock_);
  auto preferred = host::default_input_format(resolved.device);
  if (!preferred)
    return tl::unexpected(wrap("Failed to fetch preferred config", preferred.error()));
  if (debug) NORU_DEBUG(kBackendTarget, "fetch_config={}", since(clock_, fetch_start));

  // Checked before the handle is made, so an unsupported format fails the open and not the later
  // run().
  const SampleEncoding encoding = NORU_TRY(capture_encoding_of(preferred->sample_type));
  // Must precede the move into the handle: it makes device() agree with format() on the channel
  // count, as CaptureStreamHandle promises.
  resolved.record.channels = preferred->channels;
  const CaptureFormat format{preferred->sample_rate, preferred->channels, encoding};
  return std::make_unique<HostStreamHandle>(std::move(resolved.device), std::move(resolved.record),
                                            format, *preferred, clock_, threads_);
}

MicrophonePermission AudioHostBackend::microphone_permission() {
  // The qualification is needed: inside this member the bare name would find the member itself and
  // recurse without end.
  return ::zalto::recorder::microphone_permission();
}

// The static is initialised once even when several threads make the first call. Callers share
// ownership, so a session can hold the back end for as long as it needs.
std::shared_ptr<RecorderBackend> audio_host_backend() {
  // Stateless, so one for the process is all there is to share.
  static const std::shared_ptr<RecorderBackend> backend = std::make_shared<AudioHostBackend>();
  return backend;
}

tl::expected<std::vector<InputDevice>, RecorderError> list_input_devices() {
  auto devices = audio_host_backend()->list_input_devices();
  // No single device is at fault when a listing fails, hence the empty device. Kinds such as
  // Other, used for host faults, become Backend with their message kept.
  if (!devices)
    return tl::unexpected(recorder_error_from_open(std::move(devices.error()), std::nullopt));
  return std::move(*devices);
}

}  // namespace zalto::recorder
