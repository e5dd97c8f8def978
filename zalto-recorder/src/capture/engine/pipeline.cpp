/*
 * Turns an opened device handle into a running stream plus the parts that consume its audio. Every
 * check on the device and the configuration comes before the stream is run, so a refusal only has
 * to drop the handle. The shared state receives the device identity first, because failures built
 * later read it from there, and the stream start last. The ring is split between two owners: its
 * producer goes to the data callback, its consumer into the returned pipeline.
 */
#include "capture/engine/pipeline.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "backend/error_rules.h"
#include "backend/permission/permission.h"
#include "capture/engine/failure.h"
#include "core/format/format.h"
#include "core/log/log.h"

namespace zalto::recorder {
namespace {

constexpr std::uint64_t kMaxChunkSeconds = 10;

}  // namespace

tl::expected<OpenedPipeline, RecorderError> open_capture_pipeline(
    RecorderBackend& backend, const RecorderConfig& config,
    const std::shared_ptr<CaptureShared>& shared, Sender<DeviceCommand> device_commands,
    noru::Clock::duration stop_drain_timeout, ConverterDesigns* designs) {
  auto opened = backend.open_stream(config.device_id);
  if (!opened) return tl::unexpected(recorder_error_from_open(std::move(opened.error()), {}));
  std::unique_ptr<CaptureStreamHandle> handle = std::move(*opened);

  InputDevice device = handle->device();
  shared->device_identity.set(device);
  auto refuse = [&](RecorderErrorKind kind, std::string detail) {
    RecorderError error = capture_failure_from_engine(*shared, kind);
    error.detail = std::move(detail);
    return tl::unexpected(std::move(error));
  };

  // Opening has succeeded by this point even if access was denied, so a back end with silent
  // denials is asked outright. Only Denied refuses; other permission states carry on.
  if (backend.permission_denial_is_silent() &&
      backend.microphone_permission() == MicrophonePermission::Denied) {
    return tl::unexpected(with_desktop_privacy_hint(
        capture_failure_from_engine(*shared, RecorderErrorKind::PermissionDenied)));
  }

  const CaptureFormat format = handle->format();
  if (format.channels == 0 || format.sample_rate == 0) {
    return refuse(RecorderErrorKind::Backend, fmt::format("the device reports {} channels at {} Hz",
                                                          format.channels, format.sample_rate));
  }

  ChannelSelection selection;
  // Tags 0 and 1 need no channel number; any other tag selects one channel, counted from 0. With
  // two channels, 0 and 1 pass and 2 is refused.
  switch (config.channel.tag) {
    case 0: selection.mode = ChannelSelection::Mode::All; break;
    case 1: selection.mode = ChannelSelection::Mode::Average; break;
    default:
      selection.mode = ChannelSelection::Mode::Channel;
      selection.channel = config.channel.number;
      if (selection.channel >= format.channels) {
        return refuse(RecorderErrorKind::InvalidChannel,
                      fmt::format("channel {} requested; the device has {} (numbered from 0)",
                                  selection.channel, format.channels));
      }
  }
  const std::size_t slots = slots_per_frame(selection, format.channels);

  // Without a configured size a chunk lasts about 10 ms, rounded to the nearest frame: 22050 Hz
  // gives 22100 / 100 = 221. Rates below 50 Hz would round to 0, hence the minimum of 1.
  const std::uint32_t delivery_rate = config.sample_rate.value_or(format.sample_rate);
  const std::size_t frames_per_chunk = config.frames_per_chunk.value_or(
      std::max<std::size_t>(1, (static_cast<std::size_t>(delivery_rate) + 50) / 100));
  // The limit is computed in 64 bits, so a high rate cannot wrap it. At 48000 Hz, 480000 frames
  // still pass.
  if (frames_per_chunk > kMaxChunkSeconds * delivery_rate) {
    return refuse(RecorderErrorKind::UnsupportedFormat,
                  fmt::format("frames_per_chunk {} is more than {} s at {} Hz", frames_per_chunk,
                              kMaxChunkSeconds, delivery_rate));
  }

  // The resampler allocates its block, output and chunk buffers here, before the stream runs.
  auto resampler =
      Resampler::create(format.sample_rate, delivery_rate, slots, frames_per_chunk, designs);
  if (!resampler) {
    return refuse(RecorderErrorKind::UnsupportedFormat,
                  fmt::format("cannot resample {} Hz to {} Hz: {}", format.sample_rate,
                              delivery_rate, resampler.error().message));
  }

  // Sized by the device rate, not the delivery rate, since resampling happens on the consumer's
  // side.
  auto [producer, consumer] = make_capture_ring(format.sample_rate, slots);
  InputDataCallback data(selection, std::move(producer), shared, format.channels);
  StreamErrorCallback errors(
      [commands = std::move(device_commands)](RecorderBackendError report) {
        return commands.send(DeviceCommand{DeviceCommand::StreamError{std::move(report)}});
      },
      shared);

  noru::Clock& clock = shared->clock;
  const noru::Clock::time_point run_started = clock.now();
  auto started = std::move(*handle).run(std::move(data), std::move(errors));
  handle.reset();
  if (!started) return tl::unexpected(recorder_error_from_open(std::move(started.error()), device));

  // Set only after a successful start. A failure recorded by a callback before this line carries
  // no elapsed time.
  shared->stream_start.set(clock.now());
  if (noru::log::enabled(noru::log::Level::Debug)) {
    NORU_DEBUG(kEngineTarget, "stream built and started in {}",
               noru::format::duration_compact(clock.now() - run_started));
  }

  // The last use of the device, so it can be moved; the start error above still needed it.
  StreamDescription description{std::move(device),
                                format.sample_rate,
                                format.channels,
                                delivery_rate,
                                static_cast<std::uint16_t>(slots),
                                frames_per_chunk};
  CapturePipeline pipeline{std::move(*resampler), stop_drain_timeout, std::move(consumer), slots,
                           format.sample_rate,    delivery_rate};
  return OpenedPipeline{std::move(*started), std::move(description), std::move(pipeline)};
}

}  // namespace zalto::recorder
