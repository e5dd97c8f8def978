// The start of a dictation and the two threads it leaves behind: the detector's pre-load and
// the readiness waiter.

#include <chrono>
#include <utility>

#include "actions/action_hooks.h"
#include "actions/dictation_events.h"
#include "actions/dictation_surface.h"
#include "actions/transcribe_action.h"
#include "audio_feedback/audio_feedback.h"
#include "clipboard/dictation_counter.h"
#include "core/format/format.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/settings_store.h"
#include "transcription_hook/transcription_hook.h"
#include "tray/tray.h"

namespace noru {
namespace {

using audio::AudioRecordingManager;
using audio::GatingMode;

// A thread the behaviour leaves running: nothing joins the pre-load or the waiter. A thread
// that cannot start is logged and its work skipped, as a thread that failed would.
void start_detached(ThreadFactory& threads, std::string name, std::function<void()> body) {
  auto thread = start_thread(threads, name, [body = std::move(body)](std::stop_token) { body(); });
  if (!thread) {
    NORU_ERROR(kActionsTarget, "Failed to start the thread {}: {}", name, thread.error().message);
    return;
  }
  thread->detach();
}

// A refused start's notice: only into the store while the overlay shows a dictation, so the
// card on screen stays; otherwise onto the overlay too.
void raise_refusal(const shell::AppHandle& app, Notice notice) {
  if (dictation::overlay_shows_session(app)) return dictation::store_notice(app, std::move(notice));
  dictation::raise(app, std::move(notice));
}

// Which notice a failed recording start raises: by the capture error's kind, whatever wraps it.
NoticeCode recording_failure_code(const Error& error) {
  switch (audio::capture_kind(error).value_or(audio::zr::RecorderErrorKind::Backend)) {
    case audio::zr::RecorderErrorKind::DeviceUnavailable: return NoticeCode::NoMicrophone;
    case audio::zr::RecorderErrorKind::PermissionDenied: return NoticeCode::MicPermissionDenied;
    default: return NoticeCode::RecordingFailed;
  }
}

// The error and its causes, without the capture kind the manager keeps as the first cause: it
// names the kind for the code, it is not a cause the user reads.
std::string recording_failure_detail(Error error) {
  if (audio::capture_kind(error)) error.causes.erase(error.causes.begin());
  return format::with_causes(error);
}

// "start-path pre-recording steps: ..." and the microphone mode, on debug only.
void log_pre_recording_steps(Clock::duration kickoff, Clock::duration tray,
                             Clock::duration stream_plan, Clock::duration overlay, bool always_on) {
  if (!log::enabled(log::Level::Debug)) return;
  NORU_DEBUG(kActionsTarget,
             "start-path pre-recording steps: model_kickoff={} tray={} settings+stream_plan={} "
             "overlay={}",
             format::duration_compact(kickoff), format::duration_compact(tray),
             format::duration_compact(stream_plan), format::duration_compact(overlay));
  NORU_DEBUG(kActionsTarget, "Microphone mode - always_on: {}", always_on);
}

}  // namespace

DictationServices::DictationServices()
    : post_process([](const shell::AppHandle& app, std::string transcript, bool requested,
                      std::stop_token stop) {
        return post_process_with_timeout(app, std::move(transcript), requested, std::move(stop));
      }),
      run_hook([](const shell::AppHandle& app, std::string text, std::stop_token stop) {
        return run_transcription_hook(app, std::move(text), std::move(stop));
      }),
      paste([](PasteRequest request) { paste_transcription(std::move(request)); }),
      play_sound(audio_feedback::play_feedback_sound_blocking),
      apply_mute([](AudioRecordingManager& recorder, std::uint64_t generation) {
        recorder.apply_mute_while_recording(generation);
      }) {}

void TranscribeAction::start(const shell::AppHandle& app, std::string_view binding_id,
                             std::string_view) {
  Clock& clock = app.clock();
  const auto t0 = clock.now();
  NORU_DEBUG(kActionsTarget, "TranscribeAction::start called for binding: {}", binding_id);
  auto* transcription = app.try_state<TranscriptionManager>();
  auto* recorder = app.try_state<AudioRecordingManager>();
  if (transcription == nullptr || recorder == nullptr) {
    NORU_ERROR(kActionsTarget, "Not starting recording: the managers are not initialized");
    return;
  }
  const std::shared_ptr<AudioRecordingManager> shared_recorder = recorder->shared_from_this();

  const auto t1 = clock.now();
  const std::string selected_model = load_or_create_app_settings(app).selected_model;
  const bool kickoff = !selected_model.empty() && transcription->initiate_model_load(true);
  start_detached(*services_.threads, "vad-preload",
                 [shared_recorder] { preload_vad(*shared_recorder); });
  const auto model_kickoff = clock.now() - t1;

  if (!transcription->loaded_model_info()) {
    if (selected_model.empty()) {
      NORU_WARN(kActionsTarget, "Not starting recording: no model is selected");
      raise_refusal(app, dictation::notice(NoticeCode::NoModelSelected));
      return;
    }
    auto* models = app.try_state<ModelManager>();
    Result<std::filesystem::path> path =
        fail(ErrorKind::Unavailable, "the model manager is not initialized");
    if (models) path = models->get_model_path(selected_model);
    if (!path) {
      NORU_WARN(kActionsTarget, "Not starting recording: no model can transcribe it ({})",
                path.error().message);
      // A load that started here raises its own notice when it fails.
      if (!kickoff && models)
        raise_refusal(app, models->describe_model_error(selected_model, path.error().message,
                                                        NoticeSource::dictation));
      return;
    }
  }

  const std::string binding(binding_id);
  dictation_counter().fetch_add(1);

  auto t = clock.now();
  change_tray_icon(app, TrayActivity::Recording);
  const auto tray = clock.now() - t;

  const auto t2 = clock.now();
  const AppSettings settings = load_or_create_app_settings(app);
  const auto* models = app.try_state<ModelManager>();
  const auto info = models ? models->get_model_info(settings.selected_model) : std::nullopt;
  const bool streaming = info && info->supports_streaming;
  const GatingMode gating = !settings.vad_enabled ? GatingMode::Off
                            : streaming           ? GatingMode::Long
                                                  : GatingMode::Normal;
  if (streaming || settings.long_form_chunking) transcription->start_stream();
  const auto stream_plan = clock.now() - t2;

  t = clock.now();
  if (settings.overlay_style != OverlayStyle::None)
    dictation::show_overlay(
        app, settings.overlay_style == OverlayStyle::Live && streaming ? "streaming" : "recording");
  log_pre_recording_steps(model_kickoff, tray, stream_plan, clock.now() - t,
                          settings.always_on_microphone);

  const auto t3 = clock.now();
  std::promise<void> first_audio;
  std::future<void> ready = first_audio.get_future();
  auto started = recorder->try_start_recording(binding, std::move(first_audio), gating);
  if (started) {
    NORU_DEBUG(kActionsTarget,
               "Recording request accepted in {}; waiting for first microphone samples",
               format::duration_compact(clock.now() - t3));
    auto waited = std::make_shared<std::future<void>>(std::move(ready));
    start_detached(*services_.threads, "mic-ready",
                   [app, shared_recorder, waited, generation = *started, services = services_] {
                     recording_readiness_waiter(app, shared_recorder, std::move(*waited),
                                                generation, services);
                   });
    cancel_shortcut_armed().store(true);
    call_spawn_shortcut_task(app);
  } else {
    const Error& error = started.error();
    NORU_DEBUG(kActionsTarget, "Failed to start recording: {}", error.message);
    // Refused because another recording runs: its live worker and tray state are not ours.
    if (error.message != audio::kAlreadyRecording) {
      signal_stream_worker(transcription->live_tap(), transcription->live_streaming());
      change_tray_icon(app, TrayActivity::Idle);
    }
    dictation::raise(
        app, dictation::notice(recording_failure_code(error), recording_failure_detail(error)));
  }
  NORU_DEBUG(kActionsTarget, "TranscribeAction::start completed in {}",
             format::duration_compact(clock.now() - t0));
}

void preload_vad(AudioRecordingManager& recorder) {
  if (auto ready = recorder.ensure_vad_detector(); !ready)
    NORU_DEBUG(kActionsTarget, "VAD pre-load failed: {}", ready.error().message);
}

void recording_readiness_waiter(const shell::AppHandle& app,
                                const std::shared_ptr<AudioRecordingManager>& recorder,
                                std::future<void> first_audio, std::uint64_t generation,
                                const DictationServices& services) {
  // The sink drops its notifier unsent when the recording ends before any sample.
  bool got_samples = true;
  try {
    first_audio.get();
  } catch (const std::future_error&) {
    got_samples = false;
  }
  if (!got_samples) {
    NORU_DEBUG(kActionsTarget, "Microphone readiness wait ended without receiving samples");
    return;
  }
  const auto is_current = [&] { return recorder->recording_session() == generation; };
  if (!is_current()) {
    NORU_DEBUG(kActionsTarget, "Microphone became ready for an inactive recording");
    return;
  }
  NORU_DEBUG(kActionsTarget, "Microphone is receiving samples; recording is ready");
  if (dictation::overlay_enabled(app))
    (void)app.run_on_main_thread([app] { emit_recording_ready(app); });

  if (is_current()) {
    const AppSettings settings = load_or_create_app_settings(app);
    if (settings.audio_feedback) {
      if (auto cue = audio_feedback::resolve_feedback_sound_path(app, settings.sound_theme,
                                                                 audio_feedback::SoundType::Start))
        services.play_sound(app, *cue);
    }
  }
  // The manager looks at the generation again under the mute lock that the stop's restore
  // takes, so a stop landing after this check still finds the output unmuted or unmutes it.
  if (is_current() && load_or_create_app_settings(app).mute_while_recording)
    services.apply_mute(*recorder, generation);
}

}  // namespace noru
