#pragma once
// A dictation from the press of its chord to the hand-over of its text: TranscribeAction's
// start and stop (on the coordinator's thread), the readiness waiter the start leaves behind
// and the dictation task the stop starts, which ends every dictation that was not cancelled
// with text for the thread "paste" or with its outcome. Log target kActionsTarget.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "actions/action_hooks.h"
#include "actions/action_map.h"
#include "actions/post_process.h"
#include "clipboard/paste.h"
#include "core/clock/clock.h"
#include "core/error/error.h"
#include "core/log/log.h"
#include "core/thread/thread.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/history/history_manager.h"
#include "managers/transcription/batch.h"
#include "shell/app_handle.h"

namespace noru {

class TranscriptionManager;

// Between two looks at the cancellation while a step of the task is pending.
inline constexpr std::chrono::milliseconds kCancelPollInterval{25};
// A recording of 1 to this many samples less one is lengthened with silence to this many.
inline constexpr std::size_t kMinimumRecordingSamples = 20'000;

// What a dictation calls besides the managers: the steps other modules own, the cue player,
// the mute and where its threads start. The defaults are the program's own.
struct DictationServices {
  std::function<PostProcessOutput(const shell::AppHandle&, std::string, bool, std::stop_token)>
      post_process;
  std::function<std::string(const shell::AppHandle&, std::string, std::stop_token)> run_hook;
  std::function<void(PasteRequest)> paste;
  // Plays a cue file on the calling thread and returns when it has finished.
  std::function<void(const shell::AppHandle&, const std::filesystem::path&)> play_sound;
  // The readiness waiter's mute of the system output for the recording `generation`.
  std::function<void(audio::AudioRecordingManager&, std::uint64_t generation)> apply_mute;
  ThreadFactory* threads = &default_thread_factory();

  DictationServices();
};

// The dictation of `post_process`'s binding. Stateless between calls; start and stop run one
// at a time on the coordinator's thread.
class TranscribeAction final : public ShortcutAction {
 public:
  explicit TranscribeAction(bool post_process, DictationServices services = {})
      : post_process_(post_process), services_(std::move(services)) {}

  // Refuses without a usable model; otherwise sets tray and overlay to recording, starts the
  // live worker when one is wanted and asks the recording manager to record. Returns without
  // waiting for the microphone: a waiter thread reacts to its first samples.
  void start(const shell::AppHandle& app, std::string_view binding_id,
             std::string_view shortcut_text) override;
  // Tray and overlay to transcribing, the mute undone, the stop cue, then run_dictation_task
  // on a thread of its own that nothing waits for.
  void stop(const shell::AppHandle& app, std::string_view binding_id,
            std::string_view shortcut_text) override;

  bool post_process() const { return post_process_; }

 private:
  bool post_process_;
  DictationServices services_;
};

// Creates the voice-activity detector ahead of the recording that needs it; a failure is only
// logged (the recording start tries again).
void preload_vad(audio::AudioRecordingManager& recorder);

// Waits for the recording `generation`'s first samples (or its end), then, while that
// recording is still the current one, sends "recording-ready" to the overlay, plays the start
// cue to its end and mutes the system output, each as the settings say.
void recording_readiness_waiter(const shell::AppHandle& app,
                                const std::shared_ptr<audio::AudioRecordingManager>& recorder,
                                std::future<void> first_audio, std::uint64_t generation,
                                const DictationServices& services);

// Everything the task needs of its dictation, taken at the stop.
struct DictationTaskInput {
  shell::AppHandle app;
  std::string binding_id;
  Clock::time_point stop_instant;
  std::shared_ptr<TranscriptionManager> transcription;
  std::shared_ptr<audio::AudioRecordingManager> recorder;
  std::shared_ptr<const HistoryManager> history;
  std::uint64_t captured_generation = 0;  // cancel_generation at the stop
  bool post_process = false;
  bool live_overlay = false;  // the live overlay style with a live preview running at the stop
};

// One dictation after its stop: takes the samples, writes the WAV file beside the
// transcription, post-processes, records the history row, runs the hook and hands the text to
// a new thread "paste" (services.paste). Blocks its thread to the end; never fails to its
// caller. The session guard tells the coordinator the pipeline is free when it returns.
void run_dictation_task(DictationTaskInput input, const DictationServices& services);

// The live preview's final result when a live worker ran, then the finished transcript;
// `clock` times the call.
Result<TranscriptionResult> finish_and_transcribe(TranscriptionManager& transcription, Clock& clock,
                                                  audio::PipelineSamples samples);

// `step` on a thread named `thread_name`, looking at `is_cancelled` before it starts and every
// kCancelPollInterval of `clock` while it runs: its answer, or none when the dictation was
// cancelled first (the step is then asked to stop and joined, so it ends what it waits for).
// When the thread cannot start, the step runs on the caller's thread; an exception from the
// step comes out of this call.
template <class T>
std::optional<T> run_unless_cancelled(Clock& clock, ThreadFactory& threads, std::string thread_name,
                                      const std::function<bool()>& is_cancelled,
                                      std::function<T(std::stop_token)> step) {
  if (is_cancelled()) return std::nullopt;
  struct Slot {
    std::mutex mutex;
    std::condition_variable_any done;
    std::optional<T> answer;
    std::exception_ptr panic;  // thrown again on the caller's thread, as if the step ran there
  };
  auto slot = std::make_shared<Slot>();
  auto body = [slot, step](std::stop_token stop) {
    std::optional<T> answer;
    std::exception_ptr panic;
    try {
      answer.emplace(step(stop));
    } catch (...) {
      panic = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(slot->mutex);
      slot->answer = std::move(answer);
      slot->panic = panic;
    }
    slot->done.notify_all();
  };
  auto thread = start_thread(threads, std::move(thread_name), std::move(body));
  if (!thread) {
    NORU_ERROR(kActionsTarget, "Failed to start a dictation step's thread: {}",
               thread.error().message);
    return step(std::stop_token{});
  }
  std::unique_lock<std::mutex> lock(slot->mutex);
  while (true) {
    const WaitResult waited =
        clock.wait_until(lock, slot->done, clock.now() + kCancelPollInterval, {},
                         [&] { return slot->answer.has_value() || slot->panic != nullptr; });
    if (waited == WaitResult::Ready) {
      std::optional<T> answer = std::move(slot->answer);
      const std::exception_ptr panic = slot->panic;
      lock.unlock();
      thread->join();
      if (panic) std::rethrow_exception(panic);
      return answer;
    }
    if (is_cancelled()) {
      lock.unlock();
      thread->request_stop();
      thread->join();
      return std::nullopt;
    }
  }
}

}  // namespace noru
