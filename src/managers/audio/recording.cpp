// Recording start, stop and cancel, and the engine stop they share with the stream close.

#include <chrono>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "core/log/log.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/audio/locks.h"
#include "settings/settings_store.h"

namespace noru::audio {
namespace {

using namespace std::chrono_literals;

// Upper bound on one sleep of the extra buffer, and so roughly on how late a cancel is noticed
// there: 60 ms of buffer is slept as 25, 25 and 10.
constexpr auto kBufferSlice = 25ms;

}  // namespace

// Holds the binding lock from the check to the new slot value, so a second start waits here and is
// then refused. The promise is passed by reference to each attempt, because a failed one must put
// it back for the next.
Result<std::uint64_t> AudioRecordingManager::try_start_recording(const std::string& binding_id,
                                                                 std::promise<void> first_audio,
                                                                 GatingMode gating) {
  auto binding = hold(recording_binding_);
  // A recording that is still stopping refuses the start too, since its samples and detector are
  // not back yet.
  if (!std::holds_alternative<SlotIdle>(*binding))
    return tl::unexpected(Error{ErrorKind::Unavailable, std::string(kAlreadyRecording)});
  // Audio that a stream close kept for an earlier recording must not come out of this one's stop.
  hold(recording_active_)->kept.reset();
  for (int attempt = 0;; ++attempt) {
    // The first pass may ask for a second; the second may not, so the loop ends after two passes
    // at the latest.
    bool retry = attempt == 0;
    auto started = start_attempt(binding_id, first_audio, gating, retry);
    if (started) {
      *binding = SlotRecording{binding_id};
      is_recording_flag_.store(true);
      NORU_DEBUG(kAudioManagerTarget, "Recording requested for binding {}", binding_id);
      return started;
    }
    if (!retry) return started;
  }
}

// One pass of steps 2 to 9; `retry` comes in as whether a second pass is allowed and goes out
// as whether to make it.
Result<std::uint64_t> AudioRecordingManager::start_attempt(const std::string& binding_id,
                                                           std::promise<void>& first_audio,
                                                           GatingMode gating, bool& retry) {
  (void)binding_id;
  // Clearing `retry` at once makes every early return below final; the one path that wants another
  // pass sets it again.
  const bool may_retry = std::exchange(retry, false);
  // This is also where a second pass reopens the microphone: the failed pass marked the engine,
  // and the stream start replaces a marked engine.
  if (auto opened = start_microphone_stream(); !opened) {
    NORU_ERROR(kAudioManagerTarget, "Failed to open microphone stream: {}", opened.error().message);
    return tl::unexpected(opened.error());
  }
  {
    auto slot = hold(vad_);
    if (std::holds_alternative<VadLent>(*slot)) {
      NORU_WARN(kAudioManagerTarget,
                "The last recording did not return its VAD detector; reloading it");
      *slot = VadEmpty{};
    }
  }
  NORU_TRY(ensure_vad_detector());
  LoadedVad loaded;
  {
    // Moves the detector out under the lock and leaves its frame size behind, so that a stream
    // opened while the detector is lent can still choose its chunk size.
    auto slot = hold(vad_);
    auto* ready = std::get_if<VadReady>(&*slot);
    if (!ready) return tl::unexpected(Error{ErrorKind::Unavailable, "VAD is not available"});
    loaded = std::move(ready->vad);
    *slot = VadLent{loaded.detector->frame_size()};
  }
  if (gating != GatingMode::Off) {
    // The same detector serves one recording after another, so the hang-over is set for this mode
    // and the state of the last recording is dropped before the first frame.
    loaded.detector->set_hangover_frames(gating == GatingMode::Long ? loaded.long_hangover_frames
                                                                    : loaded.short_hangover_frames);
    loaded.detector->reset();
  }
  // The notifier stays with the caller's promise until a start succeeds: a failed attempt
  // gives the sink back, and the promise goes into the next one.
  RecorderSinkParts parts;
  parts.first_audio = std::move(first_audio);
  parts.vad = std::move(loaded);
  parts.gating = gating != GatingMode::Off;
  parts.plan = spectrum_plan_;
  parts.level_callback = level_callback_;
  parts.live_tap = live_tap_;
  auto sink = std::make_unique<RecorderSink>(std::move(parts));

  // Undoes the two moves into the sink: the promise returns to the caller's variable and the
  // detector to its slot. A sink of another type holds neither, so it is dropped.
  auto give_back = [&](std::unique_ptr<zr::AudioSink> returned) {
    auto* ours = dynamic_cast<RecorderSink*>(returned.get());
    if (!ours) return;
    if (auto promise = ours->take_first_audio()) first_audio = std::move(*promise);
    store_vad_detector(ours->take_vad());
  };

  // The stream lock was released when the stream start returned, so a device change may have
  // closed the stream since; hence the check for an empty recorder. The lock is then kept until
  // `active` is set, so that a close sees either no recording or a fully started one.
  auto recorder = hold(recorder_);
  if (!*recorder) {
    give_back(std::move(sink));
    return tl::unexpected(Error{ErrorKind::Unavailable, "Recorder not available"});
  }
  auto started = (*recorder)->engine->start_recording(std::move(sink));
  if (started) {
    hold(recording_active_)->active = true;
    // The new session number is what the caller later hands to `apply_mute_while_recording`, which
    // ignores it once the session has moved on.
    return ++recording_session_;
  }
  const zr::RecorderError error = started.error().error;
  give_back(std::move(started.error().sink));
  // A reopen would not be the answer to a recorder that is already recording, so that error is
  // final even on the first pass. For other errors the engine is marked as failed, which makes the
  // next pass close it and open a new one.
  if (!may_retry || error.kind == zr::RecorderErrorKind::AlreadyRecording)
    return tl::unexpected(with_context(capture_failure(error), "Failed to start recorder"));
  (*recorder)->failed->store(true);
  NORU_WARN(kAudioManagerTarget, "Microphone failed before this recording ({}); reopening",
            zr::debug_string(error));
  retry = true;
  return tl::unexpected(capture_failure(error));
}

// The caller holds the recorder and recording_active locks. Each path leaves `active` false, the
// silence flag set and the detector slot either refilled or empty, so the next start finds a
// usable state even after a failed stop.
std::vector<float> AudioRecordingManager::engine_stop(OpenEngine& engine, RecordingActive& active) {
  active.active = false;
  auto reply = engine.engine->stop_recording();
  if (!reply) {
    NORU_ERROR(kAudioManagerTarget, "Failed to stop recording: {}", zr::to_string(reply.error()));
    last_recording_silent_.store(false);
    // An engine that says it was not recording may still be healthy, so it is kept; after another
    // error the next stream start replaces it.
    if (reply.error().kind != zr::RecorderErrorKind::NotRecording) engine.failed->store(true);
    // The detector went with the sink; the next start builds a new one.
    *hold(vad_) = VadEmpty{};
    return {};
  }
  // Neither of these endings discards audio: the code goes on to take the samples from the sink.
  // Just the microphone failure marks the engine for reopening.
  std::visit(
      [&](const auto& reason) {
        using R = std::decay_t<decltype(reason)>;
        if constexpr (std::is_same_v<R, zr::EndReason::Failed>) {
          engine.failed->store(true);
          NORU_WARN(kAudioManagerTarget,
                    "Recording cut short by a microphone failure; keeping the audio before it: {}",
                    zr::to_string(reason.error));
        } else if constexpr (std::is_same_v<R, zr::EndReason::SinkPanicked>) {
          NORU_ERROR(kAudioManagerTarget, "Recording cut short; audio processing panicked: {}",
                     reason.text);
        }
      },
      reply->end_reason.reason);
  if (reply->dropped_frames > 0)
    NORU_WARN(kAudioManagerTarget, "Recording completed after dropping {} microphone frames",
              reply->dropped_frames);
  auto* sink = dynamic_cast<RecorderSink*>(reply->sink.get());
  if (!sink) {
    last_recording_silent_.store(false);
    *hold(vad_) = VadEmpty{};
    return {};
  }
  if (sink->gating() && sink->detector() && log::enabled(log::Level::Debug)) {
    if (auto snap = sink->detector()->state_snapshot()) {
      // Frames times samples per frame, turned into milliseconds. The count is widened to 64 bits
      // first so the product has room. At a rate of 16000, for example, 10 frames of 480 samples
      // give 300 ms.
      const std::uint64_t ms = std::uint64_t{snap->pending_frames} *
                               sink->detector()->frame_size() * 1000 / kPipelineRate;
      NORU_DEBUG(kAudioManagerTarget,
                 "VAD at stop: withheld tail {} frames (~{}ms, {} voiced), in_speech={}, "
                 "onset_counter={}, hangover_counter={}",
                 snap->pending_frames, ms, snap->pending_voiced, snap->in_speech, snap->onset_count,
                 snap->hangover_left);
    }
  }
  std::vector<float> samples = sink->take_samples();
  // Silent means that audio arrived and carried no signal; a recording that received nothing at
  // all does not count as silent.
  last_recording_silent_.store(sink->received_audio() && !sink->has_signal());
  (void)sink->take_first_audio();
  store_vad_detector(sink->take_vad());
  return samples;
}

std::optional<PipelineSamples> AudioRecordingManager::stop_recording(
    const std::string& binding_id, std::uint64_t cancel_reference) {
  {
    // The binding lock is held just long enough to claim the stop. Releasing it before the buffer
    // sleep lets a cancel get through, while the Stopping slot keeps new starts out.
    auto binding = hold(recording_binding_);
    const auto* recording = std::get_if<SlotRecording>(&*binding);
    if (!recording || recording->binding_id != binding_id) return std::nullopt;
    ++recording_session_;
    *binding = SlotStopping{};
  }
  const AppSettings settings = load_or_create_app_settings(app_);
  if (settings.extra_recording_buffer_ms > 0) {
    NORU_DEBUG(kAudioManagerTarget, "Extra recording buffer: sleeping {}ms before stopping",
               settings.extra_recording_buffer_ms);
    auto left = std::chrono::milliseconds(settings.extra_recording_buffer_ms);
    while (left > std::chrono::milliseconds::zero()) {
      // The sleep gets an empty stop token and cannot be woken, so the cancel counter is polled
      // between slices. A cancel ends the wait, but the engine stop below still has to run to get
      // the detector back.
      if (cancel_generation_.load() != cancel_reference) {
        NORU_DEBUG(kAudioManagerTarget, "Recording stop cancelled during extra buffer");
        break;
      }
      const auto slice = std::min<std::chrono::milliseconds>(left, kBufferSlice);
      app_.clock().sleep_for(slice, {});
      left -= slice;
    }
  }

  std::vector<float> samples;
  {
    auto recorder = hold(recorder_);
    auto active = hold(recording_active_);
    // Without an active recording, the audio may be waiting in `kept`, for instance after a device
    // change in the middle of the recording.
    if (active->active && *recorder) {
      samples = engine_stop(**recorder, *active);
    } else if (active->kept) {
      // A stream close ended this recording and kept its audio.
      samples = std::move(active->kept->samples);
      last_recording_silent_.store(active->kept->silent);
      active->kept.reset();
    } else {
      NORU_ERROR(kAudioManagerTarget, "Recorder not available");
      last_recording_silent_.store(false);
    }
  }
  {
    // Held through the close, so a new start cannot be closed by this stop.
    auto binding = hold(recording_binding_);
    *binding = SlotIdle{};
    is_recording_flag_.store(false);
    end_of_recording_stream();
  }
  // Checked again because a cancel can arrive after the buffer loop, while the engine stops. The
  // cleanup is complete by now, so just the samples are thrown away.
  if (cancel_generation_.load() != cancel_reference) {
    NORU_DEBUG(kAudioManagerTarget, "Recording stop cancelled; discarding captured samples");
    return std::nullopt;
  }
  return samples;
}

void AudioRecordingManager::cancel_recording() {
  // Both counters move before the lock is taken, so a stop in its buffer sleep sees the cancel at
  // once, even if this thread has to wait for the binding.
  ++recording_session_;
  ++cancel_generation_;
  auto binding = hold(recording_binding_);
  // The stopping thread owns the engine stop, the slot and the stream close; it sees the new
  // counter and discards its samples.
  if (std::holds_alternative<SlotStopping>(*binding)) {
    NORU_DEBUG(kAudioManagerTarget, "Cancellation requested while recording is stopping");
    return;
  }
  if (std::holds_alternative<SlotIdle>(*binding)) return;
  *binding = SlotIdle{};
  is_recording_flag_.store(false);
  {
    auto recorder = hold(recorder_);
    auto active = hold(recording_active_);
    if (active->active && *recorder) (void)engine_stop(**recorder, *active);
    active->active = false;
    active->kept.reset();
  }
  end_of_recording_stream();
}

// Called with the binding lock held, so no recording can start between the decision and the close.
// An always-on stream stays open.
void AudioRecordingManager::end_of_recording_stream() {
  if (mode() != MicrophoneMode::OnDemand) return;
  if (load_or_create_app_settings(app_).lazy_stream_close) schedule_idle_close();
  else stop_microphone_stream();
}

}  // namespace noru::audio
