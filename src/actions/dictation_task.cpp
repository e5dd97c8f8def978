// The stop of a dictation and the task it hands the rest to.

#include <chrono>
#include <cstdio>
#include <utility>
#include <variant>

#include "actions/action_hooks.h"
#include "actions/dictation_events.h"
#include "actions/dictation_surface.h"
#include "actions/transcribe_action.h"
#include "audio_feedback/audio_feedback.h"
#include "audio_toolkit/audio/utils.h"
#include "audio_toolkit/audio/wav_header.h"
#include "clipboard/dictation_counter.h"
#include "core/format/format.h"
#include "core/unicode/unicode.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/settings_store.h"
#include "transcription_coordinator/session_guard.h"
#include "tray/tray.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using audio::AudioRecordingManager;

// Names tried for one recording before the task gives up on a file of its own.
constexpr int kMaxRecordingNames = 1'000;

// What the WAV job made: the file's name, or why it has none.
struct WavWrite {
  // The job's outer result tells whether it ran, this inner one whether the file was saved;
  // settle_wav_job logs the two apart.
  Result<std::string> file_name;
};

// "noru-{secs}.wav", or with "-1", "-2", ... when a recording of the same second exists: an
// existing file is someone else's and is never replaced.
Result<std::string> save_recording(const fs::path& dir, const std::string& stem,
                                   const audio::PipelineSamples& samples) {
  // Moves on to the next name only when the save answers AlreadyExists. With noru-100.wav and
  // noru-100-1.wav present, the third round saves noru-100-2.wav; the last name tried ends in
  // -999. Any other error ends the loop at once.
  for (int suffix = 0; suffix < kMaxRecordingNames; ++suffix) {
    std::string name = suffix == 0 ? stem + ".wav" : fmt::format("{}-{}.wav", stem, suffix);
    Status saved = save_wav_file(dir / name, samples);
    if (saved) return name;
    if (saved.error().kind != ErrorKind::AlreadyExists) return tl::unexpected(saved.error());
  }
  return fail(ErrorKind::AlreadyExists, "No free recording name for {}", stem);
}

// The header's sample count against the one written.
Status verify_recording(const fs::path& path, std::uint64_t expected) {
  WavFile file = NORU_TRY(open_wav_file(path));
  const WavHeader header = NORU_TRY(read_wav_header(file.get()));
  // A block alignment of zero would make the division below divide by zero, so it counts as one
  // byte per frame. With two bytes per frame, 32,000 data bytes give 16,000 samples.
  const std::uint64_t frame = header.format.block_align == 0 ? 1 : header.format.block_align;
  const std::uint64_t got = header.data_bytes / frame;
  if (got != expected)
    return fail(ErrorKind::InvalidInput, "WAV sample count mismatch: expected {}, got {}", expected,
                got);
  return {};
}

// The recording's file name when the WAV job wrote and the read-back confirmed it.
std::optional<std::string> settle_wav_job(std::future<Result<WavWrite>>& job, const fs::path& dir,
                                          std::uint64_t sample_count) {
  Result<WavWrite> written = fail(ErrorKind::Internal, "the job was dropped");
  try {
    // Blocks until the pool has dealt with the job. A job dropped without an answer surfaces as
    // std::future_error and becomes an ordinary failure here.
    written = job.get();
  } catch (const std::future_error& e) {
    written = fail(ErrorKind::Internal, "{}", e.what());  // the pool ended without running it
  }
  // The outer result has to be checked first: there is a file_name to read only when the job
  // delivered a WavWrite.
  if (!written) {
    NORU_ERROR(kActionsTarget, "WAV save task panicked: {}", written.error().message);
    return std::nullopt;
  }
  if (!written->file_name) {
    NORU_ERROR(kActionsTarget, "Failed to save WAV file: {}", written->file_name.error().message);
    return std::nullopt;
  }
  // On a mismatch the caller gets no name and so writes no history entry, while the file itself
  // stays on disk.
  if (auto verified = verify_recording(dir / *written->file_name, sample_count); !verified) {
    NORU_ERROR(kActionsTarget, "WAV verification failed: {}", verified.error().message);
    return std::nullopt;
  }
  return *written->file_name;
}

// Ends a dictation that has nothing to paste. Unlike end_quietly it sends the completion event, so
// callers check for a cancellation first. For a silent microphone the notice is raised instead of
// hiding the overlay.
void finish_without_text(const shell::AppHandle& app, bool silent, std::uint64_t sample_count,
                         Clock::time_point stop_instant) {
  TranscriptionOutcome outcome = TranscriptionOutcome::Empty;
  if (silent) {
    NORU_WARN(kActionsTarget, "The microphone sent only digital silence; nothing was transcribed");
    dictation::raise(app, dictation::notice(NoticeCode::MicrophoneSilent));
    outcome = TranscriptionOutcome::Silent;
  } else {
    dictation::hide_overlay(app);
  }
  change_tray_icon(app, TrayActivity::Idle);
  emit_transcription_complete(app, outcome, sample_count, stop_instant);
}

// The end of a cancelled dictation: no event, the overlay and the tray back to idle.
void end_quietly(const shell::AppHandle& app, std::string_view checkpoint) {
  NORU_DEBUG(kActionsTarget, "Transcription operation cancelled {}", checkpoint);
  dictation::hide_overlay(app);
  change_tray_icon(app, TrayActivity::Idle);
}

// The fraction of the second is cut off, so two recordings within one second share a stem and
// save_recording has to tell them apart by suffix.
std::int64_t unix_seconds(const shell::AppHandle& app) {
  return std::chrono::duration_cast<std::chrono::seconds>(app.clock().wall_now().time_since_epoch())
      .count();
}

}  // namespace

// Does what should show at once (tray, overlay, mute, cue) and leaves the recorder's own stop, the
// transcription and the output to run_dictation_task. Both managers are required, and the check
// comes before any state is changed.
void TranscribeAction::stop(const shell::AppHandle& app, std::string_view binding_id,
                            std::string_view) {
  auto* recorder = app.try_state<AudioRecordingManager>();
  auto* transcription = app.try_state<TranscriptionManager>();
  if (recorder == nullptr || transcription == nullptr) {
    NORU_ERROR(kActionsTarget, "Not stopping recording: the managers are not initialized");
    return;
  }
  recorder->advance_recording_session();
  cancel_shortcut_armed().store(false);
  call_spawn_shortcut_task(app);

  Clock& clock = app.clock();
  // Taken before the settings are loaded and handed on with the task, whose completion events
  // carry this instant however long the later stages take.
  const auto stop_instant = clock.now();
  NORU_DEBUG(kActionsTarget, "TranscribeAction::stop called for binding: {}", binding_id);
  change_tray_icon(app, TrayActivity::Transcribing);

  const AppSettings settings = load_or_create_app_settings(app);
  // Needs both the chosen style and a stream that is live at this moment. The answer travels in
  // the task input, so the processing phase later goes to the same kind of overlay even if the
  // setting changes meanwhile.
  const bool live_overlay =
      settings.overlay_style == OverlayStyle::Live && transcription->live_streaming().load();
  if (live_overlay) emit_stream_phase(app, false);
  else dictation::show_overlay(app, "transcribing");
  recorder->remove_mute();

  const AppSettings feedback = load_or_create_app_settings(app);
  if (feedback.audio_feedback) {
    if (auto cue = audio_feedback::resolve_feedback_sound_path(app, feedback.sound_theme,
                                                               audio_feedback::SoundType::Stop)) {
      auto played = start_thread(
          *services_.threads, "stop-cue",
          [app, cue = *cue, play = services_.play_sound](std::stop_token) { play(app, cue); });
      // Detached: the stop never waits for its cue.
      if (played) played->detach();
      else NORU_ERROR(kActionsTarget, "Failed to play the stop sound: {}", played.error().message);
    }
  }

  // The task gets its own copy of the history manager, or null when none is registered; with null
  // it saves neither a WAV file nor a history entry.
  const auto* history = app.try_state<HistoryManager>();
  // The task can outlive this call, so it shares ownership of both managers. The cancel generation
  // is frozen here; the task takes any different value seen later for a cancellation.
  DictationTaskInput input{
      app,
      std::string(binding_id),
      stop_instant,
      transcription->shared_from_this(),
      recorder->shared_from_this(),
      history ? std::make_shared<const HistoryManager>(*history) : nullptr,
      recorder->cancel_generation(),
      post_process_,
      live_overlay,
  };
  // Shared by the closure and this method: if the thread cannot start, the input is still here for
  // the direct call below. Only one of the two paths moves out of it.
  auto shared_input = std::make_shared<DictationTaskInput>(std::move(input));
  auto task = start_thread(*services_.threads, "dictation",
                           [shared_input, services = services_](std::stop_token) {
                             run_dictation_task(std::move(*shared_input), services);
                           });
  if (task) {
    // Nothing waits for the task: a cancellation reaches it through cancel_generation.
    task->detach();
  } else {
    // Without a thread the task runs right here. The dictation is not lost, but the caller is
    // blocked until the task returns.
    NORU_ERROR(kActionsTarget, "Failed to start the dictation task's thread: {}",
               task.error().message);
    run_dictation_task(std::move(*shared_input), services_);
  }
  NORU_DEBUG(kActionsTarget, "TranscribeAction::stop completed in {}",
             format::duration_compact(clock.now() - stop_instant));
}

// Transcribes the recording, with the live stream's output when there is one. With no worker, a
// refused message or a closed channel, finished stays empty and transcribe gets the samples alone.
// Abort is the one reply that returns an error without calling transcribe.
Result<TranscriptionResult> finish_and_transcribe(TranscriptionManager& transcription, Clock& clock,
                                                  audio::PipelineSamples samples) {
  // Read before the wait for the worker, so the start time given to transcribe covers that wait
  // too.
  const auto start = clock.now();
  std::optional<FinishedStream> finished;
  if (auto door = take_stream_worker_slot(transcription.live_tap())) {
    auto [reply, answer] = make_channel<LiveReply>();
    const std::uint64_t total = samples.size();
    if (door->sender.send(LiveMessage{LiveMessage::Finish{total, std::move(reply)}})) {
      auto got = answer.recv();  // no limit: the worker answers once, or its channel closes
      if (got.status == RecvStatus::Ready) {
        if (auto* abort = std::get_if<LiveReply::Abort>(&got.value->value))
          return tl::unexpected(std::move(abort->error));
        if (auto* decoded = std::get_if<LiveReply::Decoded>(&got.value->value))
          finished = std::move(decoded->output);
      }
    }
  }
  return transcription.transcribe(start, std::move(samples), std::move(finished));
}

// Carries one dictation from the recorder to the paste thread, checking for a cancellation between
// the stages. A dictation found cancelled ends without a completion event; the other early exits
// send one, and on the normal path the paste step takes over.
void run_dictation_task(DictationTaskInput input, const DictationServices& services) {
  const shell::AppHandle& app = input.app;
  TranscriptionSessionGuard guard(app);
  NORU_DEBUG(kActionsTarget, "Starting async transcription task for binding: {}", input.binding_id);
  Clock& clock = app.clock();
  const auto t0 = clock.now();
  AudioRecordingManager& recorder = *input.recorder;
  TranscriptionManager& transcription = *input.transcription;
  const std::uint64_t captured = input.captured_generation;
  // Compares generations instead of reading a flag: if 7 was captured and the recorder now reports
  // 8, this dictation was cancelled. Nothing has to be reset for the next dictation, which
  // captures its own value.
  const std::function<bool()> is_cancelled = [&] {
    return recorder.cancel_generation() != captured;
  };
  // Needed on the exits ahead of finish_and_transcribe, which otherwise takes the worker's slot
  // and asks it to finish.
  const auto stop_live_preview = [&] {
    signal_stream_worker(transcription.live_tap(), transcription.live_streaming());
  };

  auto taken = recorder.stop_recording(input.binding_id, captured);
  if (!taken) {
    NORU_DEBUG(kActionsTarget, "No samples retrieved from recording stop");
    stop_live_preview();
    dictation::hide_overlay(app);
    change_tray_icon(app, TrayActivity::Idle);
    if (!is_cancelled())
      emit_transcription_complete(app, TranscriptionOutcome::Empty, 0, input.stop_instant);
    return;
  }
  audio::PipelineSamples samples = std::move(*taken);
  // Pads a short recording with zeros up to the minimum. An empty one stays empty, so that the
  // check for no samples below still catches it. The sample count is taken later and includes the
  // padding, as the WAV file does.
  if (!samples.empty() && samples.size() < kMinimumRecordingSamples)
    samples.resize(kMinimumRecordingSamples, 0.0f);
  // Asked right after the stop, because the answer concerns the recorder's last recording and a
  // new one could replace it.
  const bool silent = recorder.was_last_recording_silent();
  NORU_DEBUG(kActionsTarget, "Recording stopped and samples retrieved in {}, sample count: {}",
             format::duration_compact(clock.now() - t0), samples.size());

  // Comes before the check for no samples: a cancelled dictation must not report Empty or raise
  // the silence notice.
  if (is_cancelled()) {
    stop_live_preview();
    return end_quietly(app, "after recording stop");
  }
  if (samples.empty()) {
    NORU_DEBUG(kActionsTarget, "Recording produced no audio samples; skipping persistence");
    stop_live_preview();
    return finish_without_text(app, silent, 0, input.stop_instant);
  }
  const std::uint64_t sample_count = samples.size();

  std::optional<std::future<Result<WavWrite>>> wav_job;
  if (input.history) {
    // The file is written on the pool while this thread transcribes. The job needs its own copy,
    // because finish_and_transcribe consumes the samples.
    wav_job = app.runtime().spawn_blocking([dir = input.history->recordings_dir(),
                                            stem = fmt::format("noru-{}", unix_seconds(app)),
                                            copy = samples]() -> Result<WavWrite> {
      return WavWrite{save_recording(dir, stem, copy)};
    });
  }
  const auto t1 = clock.now();
  auto transcribed = finish_and_transcribe(transcription, clock, std::move(samples));
  std::optional<std::string> file_name;
  // Settled before the transcription's result is looked at, so that a failed transcription can
  // still be entered in the history with its recording.
  if (wav_job) file_name = settle_wav_job(*wav_job, input.history->recordings_dir(), sample_count);

  if (!transcribed) {
    // An error that comes with a cancellation is not shown: the user asked for the end and gets no
    // failure notice.
    if (is_cancelled()) return end_quietly(app, "after transcription error");
    const std::string message = transcribed.error().message;
    NORU_ERROR(kActionsTarget, "Transcription failed: {}", message);
    dictation::raise(app, dictation::notice(NoticeCode::TranscriptionFailed, message));
    if (file_name) {
      auto saved = input.history->save_transcription(*file_name, "", input.post_process,
                                                     std::nullopt, std::nullopt, std::nullopt);
      if (!saved)
        NORU_ERROR(kActionsTarget, "Failed to save failed history entry: {}",
                   saved.error().message);
    }
    change_tray_icon(app, TrayActivity::Idle);
    return emit_transcription_complete(app, TranscriptionOutcome::Failed, sample_count,
                                       input.stop_instant);
  }
  if (is_cancelled()) return end_quietly(app, "before output handling");
  NORU_DEBUG(kActionsTarget, "Transcription completed in {}: '{}'",
             format::duration_compact(clock.now() - t1), "[REDACTED]");
  TranscriptionResult result = std::move(*transcribed);

  if (input.post_process) {
    if (input.live_overlay) emit_stream_phase(app, true);
    else dictation::show_overlay(app, "processing");
  }
  // Runs with post-processing off as well, since the flag is passed on to the step. The closure
  // holds copies and depends on no local of this function. An empty result is taken for a
  // cancellation.
  auto output = run_unless_cancelled<PostProcessOutput>(
      clock, *services.threads, "post-process", is_cancelled,
      [app, text = result.text, post_process = input.post_process, step = services.post_process](
          std::stop_token stop) { return step(app, text, post_process, stop); });
  if (!output) return end_quietly(app, "during output handling");
  // Catches a cancellation that came after the step had finished, before anything goes into the
  // history.
  if (is_cancelled()) return end_quietly(app, "before paste");

  // Written before the hook runs, so the entry keeps the transcript and the post-processed text
  // but not the hook's changes, and a cancellation during the hook leaves it in place.
  if (file_name) {
    auto saved = input.history->save_transcription(
        *file_name, result.text, input.post_process, output->post_processed_text,
        output->post_process_prompt, SavedLanguage{result.language, result.language_source});
    if (!saved)
      NORU_ERROR(kActionsTarget, "Failed to save history entry: {}", saved.error().message);
  }

  auto final_text = run_unless_cancelled<std::string>(
      clock, *services.threads, "dictation-hook", is_cancelled,
      [app, text = output->text, step = services.run_hook](std::stop_token stop) {
        return step(app, text, stop);
      });
  if (!final_text) return end_quietly(app, "during hook");
  // Only white space would paste nothing the user can see.
  if (unicode::trim_white_space(*final_text).empty())
    return finish_without_text(app, silent, sample_count, input.stop_instant);

  // Carries the generation captured at the stop rather than the current one, so a cancellation
  // that came before this point still shows as a difference.
  PasteRequest request{app,
                       std::move(*final_text),
                       output->post_process_failed,
                       input.recorder.get(),
                       captured,
                       dictation_counter().load(),
                       sample_count,
                       input.stop_instant,
                       clock.now()};
  // The closure is mutable so that it can move the request on into the step; in a const closure
  // the move would not be possible.
  auto paste = start_thread(*services.threads, "paste",
                            [request = std::move(request), step = services.paste](
                                std::stop_token) mutable { step(std::move(request)); });
  // The request was moved into the closure, so there is no direct call to fall back on as in stop.
  // A history entry already written remains.
  if (!paste) {
    NORU_ERROR(kActionsTarget, "Failed to start the paste thread: {}", paste.error().message);
    dictation::hide_overlay(app);
    change_tray_icon(app, TrayActivity::Idle);
    return emit_transcription_complete(app, TranscriptionOutcome::Failed, sample_count,
                                       input.stop_instant);
  }
  // The paste finishes the dictation on its own; the coordinator is free as this task ends.
  paste->detach();
}

}  // namespace noru
