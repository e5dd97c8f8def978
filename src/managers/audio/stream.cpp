// Device resolution, the microphone stream, the output mute and the idle close.

#include <chrono>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "core/format/format.h"
#include "core/log/log.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/audio/locks.h"
#include "notices/notice_store.h"
#include "settings/settings_changed.h"
#include "settings/settings_store.h"

namespace noru::audio {
namespace {

using namespace std::chrono_literals;
using Clock = noru::Clock;

constexpr auto kIdleCloseDelay = 30s;

std::string compact(Clock::duration d) { return format::duration_compact(d); }

// Clears `selected_microphone` when it still names `stale`; false when it changed meanwhile.
// g++ 12 takes the emptied optional's string, moved with the record, for uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
bool clear_stale_selection(const shell::AppHandle& app, const std::string& stale) {
  // The comparison is made inside the update, on the settings being changed, so a microphone
  // picked while the stream was opening is not overwritten. The error from the callback turns into
  // the false result.
  auto cleared = update_settings(app, [&](AppSettings& s) -> Status {
    if (!s.selected_microphone || *s.selected_microphone != stale)
      return fail(ErrorKind::Cancelled, "changed meanwhile");
    s.selected_microphone = std::nullopt;
    return {};
  });
  return cleared.has_value();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The lid never closes on an external display here.
bool is_clamshell() { return false; }

}  // namespace

// ---- Device resolution ----

DeviceResolution AudioRecordingManager::resolve_input_device(const AppSettings& settings) {
  // Points into `settings`, so no name is copied while choosing between the two selections.
  const std::optional<std::string>* configured = &settings.selected_microphone;
  if (settings.clamshell_microphone) {
    const auto started = app_.clock().now();
    const bool clamshell = is_clamshell();
    NORU_DEBUG(kAudioManagerTarget, "device resolve: clamshell_check={} (clamshell={})",
               compact(app_.clock().now() - started), clamshell);
    if (clamshell) configured = &settings.clamshell_microphone;
  }
  if (!*configured) {
    NORU_DEBUG(kAudioManagerTarget, "device resolve: no mic configured -> system default");
    return {};
  }
  const std::string& name = **configured;
  // The cache remembers which name it was filled for, so a changed selection misses it. `cached`
  // is a copy, so the cache lock is not held during the device listing below.
  if (auto cached = *hold(device_cache_); cached && cached->selected_name == name) {
    NORU_DEBUG(kAudioManagerTarget, "device resolve: cache hit for '{}'", name);
    // The last field tells the stream start that this id may be out of date, which earns a failed
    // open one more try.
    return {cached->device_id, std::nullopt, true};
  }

  const auto started = app_.clock().now();
  auto devices = capture_->list_input_devices();
  // A failed listing says nothing about whether the chosen device exists, so no stale selection is
  // reported and the setting survives; just this open uses the default.
  if (!devices) {
    NORU_DEBUG(kAudioManagerTarget, "Failed to list devices, using default: {}",
               zr::to_string(devices.error()));
    return {};
  }
  const zr::InputDevice* found = nullptr;
  for (const auto& device : *devices) {
    // With several devices of the same name the first one that has an id wins; an entry without an
    // id could not be opened by it.
    if (device.name == name && !device.id.empty()) {
      found = &device;
      break;
    }
  }
  NORU_DEBUG(kAudioManagerTarget, "device resolve: enumerate={} (found={})",
             compact(app_.clock().now() - started), found != nullptr);
  // No id means the system default for this open, and the name lets the stream start clear the
  // setting afterwards. Nothing is cached, so the next resolution lists again.
  if (!found) return {std::nullopt, name, false};
  *hold(device_cache_) = CachedDevice{name, found->id};
  return {found->id, std::nullopt, false};
}

void AudioRecordingManager::clear_device_cache() { hold(device_cache_)->reset(); }

zr::RecorderResult<AudioRecordingManager::OpenEngine> AudioRecordingManager::open_recorder(
    const std::optional<std::string>& device, std::optional<std::uint16_t> channel, bool airpods,
    std::uint32_t frames_per_chunk) {
  auto open = [&](std::optional<std::uint16_t> ch) -> zr::RecorderResult<OpenEngine> {
    CaptureOpen request;
    request.config.frames_per_chunk = frames_per_chunk;
    request.config.device_id = device;
    request.config.sample_rate = kPipelineRate;
    request.config.channel = ch ? zr::ChannelRequest{2, *ch} : zr::ChannelRequest{1, 0};
    request.airpods_mode = airpods;
    // Shared between the engine record and the failure callback, so the callback can still write
    // to it after the record is gone. The stream start reads it to decide whether an open stream
    // is healthy.
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto engine = capture_->open(request, [failed](zr::RecorderError) { failed->store(true); });
    if (!engine) return tl::unexpected(std::move(engine.error()));
    return OpenEngine{std::move(*engine), std::move(failed)};
  };
  auto opened = open(channel);
  // Just a channel the device does not have is worth a second open. The selected channel itself is
  // left alone, so a later device that has it will use it again.
  if (!opened && channel && opened.error().kind == zr::RecorderErrorKind::InvalidChannel) {
    NORU_WARN(kAudioManagerTarget, "{}; averaging all input channels instead",
              zr::to_string(opened.error()));
    return open(std::nullopt);
  }
  return opened;
}

// ---- The stream ----

Status AudioRecordingManager::start_microphone_stream() {
  // Held through the whole open, so two callers cannot open two sessions; the second one finds a
  // healthy stream and returns.
  auto stream_open = hold(stream_open_);
  return start_stream_locked(*stream_open);
}

// Brings the stream to open and healthy; the caller holds the stream_open lock and passes the flag
// it guards. The flag turns true once the new engine is in place, so an error on the way leaves
// the stream closed and the next call tries again.
Status AudioRecordingManager::start_stream_locked(bool& stream_open) {
  if (stream_open) {
    bool healthy = false;
    {
      auto recorder = hold(recorder_);
      healthy = recorder->has_value() && !(*recorder)->failed->load();
    }
    if (healthy) {
      NORU_TRACE(kAudioManagerTarget, "Microphone stream already active");
      return {};
    }
    NORU_WARN(kAudioManagerTarget, "Microphone stream failed; reopening");
    // If a recording was running on the failed engine, this close ends it and keeps its samples
    // for its stop.
    close_stream_locked(stream_open);
    clear_device_cache();
  }
  Clock& clock = app_.clock();
  const auto started = clock.now();
  // A mute belongs to one open stream, so one left over is undone before the new stream begins.
  undo_mute(false);
  const AppSettings settings = load_or_create_app_settings(app_);

  auto t = clock.now();
  DeviceResolution resolution = resolve_input_device(settings);
  const auto device_resolve = clock.now() - t;

  t = clock.now();
  // Must come before the open, because the detector's frame size sets the chunk size asked of the
  // capture library.
  NORU_TRY(ensure_vad_detector());
  const auto vad_ensure = clock.now() - t;

  // Reads the size from the detector, or from the note left in the slot while it is lent. The lock
  // lasts for the whole visit, so the detector cannot be moved away in between.
  const std::uint32_t frames_per_chunk = std::visit(
      [](const auto& slot) -> std::uint32_t {
        using S = std::decay_t<decltype(slot)>;
        if constexpr (std::is_same_v<S, VadReady>) return slot.vad.detector->frame_size();
        else if constexpr (std::is_same_v<S, VadLent>) return slot.frame_size;
        else return 0;
      },
      *hold(vad_));
  const auto channel = *hold(selected_channel_);
  const bool airpods = airpods_mode_.load();

  t = clock.now();
  auto opened = open_recorder(resolution.device_id, channel, airpods, frames_per_chunk);
  // A cached id can outlive its device. Clearing the cache forces a real listing, so the second
  // resolution is not from the cache and one retry is the limit. An id that was just listed gets
  // no retry.
  if (!opened && resolution.from_cache) {
    NORU_WARN(kAudioManagerTarget,
              "Recorder open failed ({}); re-resolving device and retrying once",
              zr::to_string(opened.error()));
    clear_device_cache();
    resolution = resolve_input_device(settings);
    opened = open_recorder(resolution.device_id, channel, airpods, frames_per_chunk);
  }
  if (!opened) return tl::unexpected(capture_failure(opened.error()));
  const auto open = clock.now() - t;

  NORU_DEBUG(kAudioManagerTarget, "mic stream breakdown: device_resolve={} vad_ensure={} open={}",
             compact(device_resolve), compact(vad_ensure), compact(open));
  // Any engine still in the slot is moved out here and closed after the recorder lock is released,
  // so a slow close does not hold that lock. A failed close is logged and does not fail the open.
  std::optional<OpenEngine> previous;
  {
    auto recorder = hold(recorder_);
    previous = std::exchange(*recorder, std::move(*opened));
  }
  if (previous) {
    if (auto closed = previous->engine->close(); !closed)
      NORU_WARN(kAudioManagerTarget, "Closing the microphone failed: {}",
                zr::to_string(closed.error()));
  }
  stream_open = true;

  // Done after the open succeeded, so the setting is kept if even the default device would not
  // open. The change event goes out just when the setting was really cleared.
  if (resolution.stale_selection) {
    const bool cleared = clear_stale_selection(app_, *resolution.stale_selection);
    if (cleared) emit_settings_changed(app_, "selected_microphone", std::string_view("Default"));
  }
  NORU_INFO(kAudioManagerTarget, "Microphone stream initialized in {}",
            compact(clock.now() - started));
  return {};
}

void AudioRecordingManager::stop_microphone_stream() {
  auto stream_open = hold(stream_open_);
  close_stream_locked(*stream_open);
}

// The caller holds the stream_open lock. The speakers come back first, then a running recording is
// ended, and the engine is closed last, because the recording's samples must be fetched while it
// is still open. A second close returns at once.
void AudioRecordingManager::close_stream_locked(bool& stream_open) {
  if (!stream_open) return;
  undo_mute(false);
  std::optional<OpenEngine> engine;
  {
    auto recorder = hold(recorder_);
    if (*recorder) {
      // A running recording ends here; its samples wait for its own stop.
      auto active = hold(recording_active_);
      // The recorder and recording_active locks are both held, as `engine_stop` requires.
      if (active->active) {
        KeptRecording kept;
        kept.samples = engine_stop(**recorder, *active);
        // `engine_stop` has just set this flag. It is saved with the samples so that the
        // recording's own stop can report it again later.
        kept.silent = last_recording_silent_.load();
        active->kept = std::move(kept);
      }
    }
    // Emptying the slot under the lock means no start can use this engine any more, and its close
    // can then run without the lock.
    engine = std::exchange(*recorder, std::nullopt);
  }
  if (engine) {
    if (auto closed = engine->engine->close(); !closed)
      NORU_WARN(kAudioManagerTarget, "Closing the microphone failed: {}",
                zr::to_string(closed.error()));
  }
  stream_open = false;
  NORU_DEBUG(kAudioManagerTarget, "Microphone stream stopped");
}

bool AudioRecordingManager::is_stream_open() { return *hold(stream_open_); }

// ---- The output mute ----

void AudioRecordingManager::apply_mute_while_recording(std::uint64_t expected_session) {
  // Keeps the stream from being closed between the check and the mute.
  auto stream_open = hold(stream_open_);
  auto mute = hold(mute_);
  // Checked under the mute lock, which `undo_mute` takes too. If a caller advances the session and
  // then removes the mute, either this mute came first and is undone, or the check sees the new
  // session and nothing is muted.
  if (recording_session_.load() != expected_session) return;
  // With our mute in place, a second reading would find the output muted and lose the state from
  // before the recording.
  if (!*stream_open || mute->muted_by_us) return;
  const std::optional<bool> previous = output_mute_->get_default_render_mute();
  mute->previous_mute = !previous   ? PreviousMute::Unknown
                        : *previous ? PreviousMute::Muted
                                    : PreviousMute::NotMuted;
  output_mute_->set_default_render_mute(true);
  mute->muted_by_us = true;
  NORU_DEBUG(kAudioManagerTarget, "Mute applied (prev_muted={})",
             previous ? fmt::format("Some({})", *previous) : std::string("None"));
}

void AudioRecordingManager::remove_mute() { undo_mute(true); }

// Does nothing unless this manager did the muting, so it can be called freely from open, close and
// `remove_mute`.
void AudioRecordingManager::undo_mute(bool log_it) {
  auto mute = hold(mute_);
  if (!mute->muted_by_us) return;
  const bool was_muted = mute->previous_mute == PreviousMute::Muted;
  // Speakers that were muted before the recording stay muted. An unknown earlier state counts as
  // not muted, so the user is not left without sound.
  if (!was_muted) output_mute_->set_default_render_mute(false);
  mute->muted_by_us = false;
  if (log_it) {
    const auto previous = mute->previous_mute;
    NORU_DEBUG(kAudioManagerTarget, "Mute removed (restored prev_muted={})",
               previous == PreviousMute::Unknown ? std::string("None")
                                                 : fmt::format("Some({})", was_muted));
  }
}

// ---- The idle close ----

void AudioRecordingManager::schedule_idle_close() {
  // Each schedule replaces the one before. If this one gets 5 and the next recording's end draws
  // 6, the closer holding 5 wakes, sees 6 and leaves the stream open.
  const std::uint64_t generation = ++idle_close_generation_;
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto thread =
      start_thread(*threads_, "audio-idle-close", [this, generation, done](std::stop_token stop) {
        idle_close_after(generation, stop);
        // Set after the binding lock is released again, so joining a finished closer cannot wait
        // on a lock that the joining thread holds.
        done->store(true);
      });
  if (!thread) {
    // The stream then stays open until the next close: harmless, and logged.
    NORU_WARN(kAudioManagerTarget, "Could not schedule the idle microphone close: {}",
              thread.error().message);
    return;
  }
  auto closers = hold(idle_closers_);
  // Finished closers are joined at once; the rest sleep on the clock.
  std::erase_if(*closers, [](IdleCloser& c) { return c.done->load(); });
  closers->push_back(IdleCloser{std::move(*thread), std::move(done)});
}

void AudioRecordingManager::idle_close_after(std::uint64_t generation, std::stop_token stop) {
  // A stop request (the manager going away) ends only a wait whose time has not come.
  const auto due = app_.clock().now() + kIdleCloseDelay;
  app_.clock().sleep_for(kIdleCloseDelay, stop);
  // Waking early means the sleep was stopped, so the stream is left to whoever asked for the stop.
  if (app_.clock().now() < due) return;
  // Kept through the close: a start that arrives now waits, finds the stream closed and opens it
  // again. A recording under way or stopping makes the slot non-idle, and its own end deals with
  // the stream.
  auto binding = hold(recording_binding_);
  if (idle_close_generation_.load() != generation || !std::holds_alternative<SlotIdle>(*binding))
    return;
  NORU_INFO(kAudioManagerTarget, "Closing idle microphone stream after {}",
            compact(kIdleCloseDelay));
  stop_microphone_stream();
}

}  // namespace noru::audio
