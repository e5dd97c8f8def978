#pragma once
// The application's one handle on the speech engine: which model is loaded, loading and
// unloading it (now, in the background, when idle, or right after use), and turning a
// recording into its finished transcript. Created once and managed behind a shared pointer;
// every holder of that pointer is a clone of the manager. Safe from any thread; loads,
// unloads and transcriptions block their caller until the engine has answered.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "audio_toolkit/chunking/chunker.h"
#include "audio_toolkit/text/language_policy.h"
#include "audio_toolkit/vad/vad.h"
#include "core/clock/clock.h"
#include "core/error/error.h"
#include "core/sync/channel.h"
#include "core/sync/guarded.h"
#include "core/thread/thread.h"
#include "engine_supervisor/engine.h"
#include "language_detection/language_detector.h"
#include "managers/model/transcription_control.h"
#include "managers/transcription/batch.h"
#include "managers/transcription/engine_controls.h"
#include "managers/transcription/live_tap.h"
#include "managers/transcription/run_plan.h"
#include "notices/notice.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace noru {

class ModelManager;
namespace transcription {
class LiveStreamWorker;
}

// Between two passes of the idle watcher.
inline constexpr std::chrono::seconds kIdleCheckInterval{10};

// The idle limit of `timeout` in seconds; none for `never` and `immediately`.
std::optional<std::uint64_t> idle_limit_seconds(ModelUnloadTimeout timeout);

// What a recording's run needs, settled before its first pass.
struct PreparedRun {
  engine_supervisor::protocol::LoadedInfo loaded;
  AppSettings settings;
  std::string model_id;
  RunPlan plan;
};

// What the manager takes from outside; the defaults are the program's own.
struct TranscriptionManagerOptions {
  // The engine's thread factory, clock and worker; `gpu_allowed` is set by the manager.
  engine_supervisor::TranscriptionEngineOptions engine;
  // The in-process detectors (the program's InProcessEngine); absent, they fail.
  std::function<Result<std::unique_ptr<vad::VoiceActivityDetector>>(VadBackend)> make_vad;
  std::function<Result<std::unique_ptr<vad::VadBackendDetector>>(VadBackend)> make_vad_backend;
  language_detection::LanguageDetectorLoader load_language_detector;
  // The idle watcher's waits, the activity time and the timings; the system clock when null.
  Clock* clock = nullptr;
  // Where the idle watcher and the background loads start; the real factory when null.
  ThreadFactory* threads = nullptr;
  // Whether this build runs emulated on an ARM64 machine; the process's answer when empty.
  std::function<bool()> is_emulated_on_arm64;
  // How a failed background load's notice is shown: while the dictation overlay shows it goes
  // to the notice store only, else through `raise_overlay_notice` (the program passes the
  // overlay's, which puts it on the overlay too). Absent: not shown, and the store only.
  std::function<bool()> dictation_overlay_shown;
  std::function<void(Notice)> raise_overlay_notice;
};

class TranscriptionManager final : public TranscriptionControl,
                                   public EngineControls,
                                   public std::enable_shared_from_this<TranscriptionManager> {
 public:
  // Starts the "transcribe-engine" thread and the idle watcher; either failing to start is
  // fatal. No model is loaded.
  static std::shared_ptr<TranscriptionManager> create(const shell::AppHandle& app,
                                                      std::shared_ptr<ModelManager> models,
                                                      TranscriptionManagerOptions options = {});
  // The last clone's end: stops the idle watcher and the engine.
  ~TranscriptionManager() override;
  TranscriptionManager(const TranscriptionManager&) = delete;
  TranscriptionManager& operator=(const TranscriptionManager&) = delete;

  // ---- The model ----

  // Loads `model_id` (on device `device_index` when given, else as the settings say), emitting
  // "model-state-changed" as it goes. The error's message is what callers show.
  Status load_model(std::string_view model_id, std::optional<std::uint64_t> device_index) override;
  // Unloads without waiting: the receiver of the engine's acknowledgement, none when the
  // engine thread is gone. The model counts as unloaded at once either way.
  std::optional<Receiver<Unit>> unload_model();
  // Unloads and waits for the engine.
  void unload_model_timed() override;
  // After a use labelled `label`: unloads when the setting says `immediately`, a model is
  // loaded and no file transcription runs.
  void maybe_unload_immediately(std::string_view label);
  // Starts loading the selected model on a thread of its own unless a load runs or a model is
  // loaded (and no reload was asked for); true when it started one.
  bool initiate_model_load(bool notify_on_failure);

  std::optional<std::string> get_current_model() const override;
  // The engine's record of the loaded model; none once it was unloaded or lost.
  std::optional<engine_supervisor::protocol::LoadedInfo> loaded_model_info() const;
  bool is_file_transcribing() const override { return file_jobs_active_.load(); }
  void set_file_transcribing(bool active) { file_jobs_active_.store(active); }
  std::optional<LoadingGuard> begin_loading() override { return LoadingFlag::try_begin(loading_); }
  bool is_loading() const { return loading_->is_loading(); }

  // ---- Transcription ----

  // The finished transcript of `samples`. `finished` is the live preview's
  // result for the same recording: the engine is not asked again. A cancellation fails with
  // kind Cancelled.
  Result<TranscriptionResult> transcribe(Clock::time_point start, audio::PipelineSamples samples,
                                         std::optional<FinishedStream> finished = std::nullopt);
  // Waits for a running load, then settles the language and the run options.
  Result<PreparedRun> prepare_transcription(std::span<const float> samples);
  // One engine pass under the cancel generation `generation` read before the work began.
  Result<engine_supervisor::protocol::Transcript> run_single_pass(std::uint64_t generation,
                                                                  std::vector<float> samples,
                                                                  const RunPlan& plan,
                                                                  std::string_view model_id);
  // After a failed run: forgets `model_id` when the engine no longer holds it.
  void forget_lost_model(std::string_view model_id, std::string_view message);
  // The language policy for a run of `model_id` under `settings`.
  LanguagePlan resolve_language_for_model(const AppSettings& settings, std::string_view model_id,
                                          bool streams);
  // Builds the `backend` detector that cuts long recordings at pauses, each time it is called;
  // fails while the manager was given no detectors.
  chunking::VadFactory chunk_detector_factory(VadBackend backend) const;
  // The run plan of a recording, detecting its language when `plan` asks for it.
  RunPlan resolve_run_plan(const engine_supervisor::protocol::LoadedInfo& loaded,
                           const AppSettings& settings, const LanguagePlan& plan,
                           std::span<const float> samples);

  // ---- The engine ----

  // Logs the emulation warning and the compute devices; every failure is only logged.
  void init_engine();
  AvailableAccelerators available_accelerators() override;
  void mark_engine_reload_pending() override { reload_requested_.store(true); }
  bool clear_gpu_unavailable(std::string_view reason) override;
  bool is_reload_requested() const { return reload_requested_.load(); }

  engine_supervisor::TranscriptionEngine& engine() { return *engine_; }
  // ---- Live transcription (live_transcription.h) ----

  // Opens the dictation's live session and starts its stream worker, which waits for a model
  // load in progress, then streams, cuts the recording while it is made, or gives up so that
  // the dictation is transcribed in batch. Called by the dictation's start after it kicked
  // off the model load and before the microphone records. Refusals are only logged: a
  // session is already open or its worker still finishing.
  void start_stream();

  // The live session's audio door and its state, kept here for the stream worker.
  LiveAudioTap& live_tap() { return *live_tap_; }
  std::shared_ptr<LiveAudioTap> shared_live_tap() const { return live_tap_; }
  std::atomic<bool>& live_streaming() { return live_streaming_; }
  std::atomic<std::uint64_t>& next_live_session() { return next_live_session_; }
  std::atomic<std::uint64_t>& live_session() { return live_session_; }
  // Wall-clock milliseconds since 1970 of the last load or pass.
  std::uint64_t last_activity_ms() const { return last_activity_ms_.load(); }
  void touch_activity();

 private:
  friend class transcription::LiveStreamWorker;

  TranscriptionManager(const shell::AppHandle& app, std::shared_ptr<ModelManager> models,
                       TranscriptionManagerOptions options);

  std::uint64_t wall_now_ms() const;
  Status fail_load(std::string_view model_id, std::optional<std::string> model_name, Error error);
  void run_background_model_load(bool clear_reload_request, bool notify_on_failure);
  static void idle_watcher_loop(std::weak_ptr<TranscriptionManager> weak, std::stop_token stop,
                                Clock& clock);
  void idle_watcher_pass();
  RunPlanServices run_plan_services();
  void stop_stream_worker();

  shell::AppHandle app_;
  std::shared_ptr<ModelManager> models_;
  TranscriptionManagerOptions options_;
  Clock& clock_;
  ThreadFactory& threads_;
  const bool gpu_disabled_;
  std::unique_ptr<engine_supervisor::TranscriptionEngine> engine_;

  mutable Guarded<std::optional<std::string>> current_model_;
  std::atomic<std::uint64_t> last_activity_ms_{0};
  std::shared_ptr<LoadingFlag> loading_ = std::make_shared<LoadingFlag>();
  std::atomic<bool> reload_requested_{false};
  std::atomic<bool> file_jobs_active_{false};
  LanguageDetectorSlot language_detector_;
  std::shared_ptr<LiveAudioTap> live_tap_ = std::make_shared<LiveAudioTap>();
  std::atomic<bool> live_streaming_{false};
  std::atomic<std::uint64_t> next_live_session_{1};
  std::atomic<std::uint64_t> live_session_{0};  // 0: none
  std::atomic<std::uint64_t> stream_counter_{0};
  // The last session's worker; it holds no clone, so the last one joins it.
  Guarded<Thread> stream_worker_;

  std::atomic<std::thread::id> watcher_thread_id_{};
  Guarded<Thread> watcher_;  // last: stopped and joined first
};

}  // namespace noru
