/*
 * Owns the speech engine and keeps the app's view of the loaded model in step with it. A
 * transcription waits out a background load, plans its run from the settings and the engine's
 * facts, decodes the audio whole or in chunks and finishes the text; a live stream's result joins
 * at that last step. Callers, the background loader and the idle watcher run on different threads
 * and share the loading flag, the activity time and two records of the model. The engine's
 * published record decides whether a model is loaded, while current_model_ holds its id and is
 * corrected when the two part.
 */
#include "managers/transcription/transcription_manager.h"

#include <chrono>
#include <utility>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "audio_toolkit/text/pipeline_texts.h"
#include "audio_toolkit/text/transcript_finishing.h"
#include "catalog/catalog.h"
#include "core/log/log.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/model/model_manager.h"
#include "managers/model/model_state.h"
#include "managers/transcription/accelerators.h"
#include "managers/transcription/arm64_emulation.h"
#include "managers/transcription/chunked.h"
#include "notices/notice_store.h"
#include "settings/settings_store.h"

namespace noru {
namespace {

namespace protocol = engine_supervisor::protocol;

constexpr auto kTarget = kTranscriptionTarget;
constexpr OnPoison kCurrentModelPoisoned =
    OnPoison::abort("Transcription manager's current model lock was poisoned");
// Teardown goes on after a poisoned lock, because the watcher thread still has to be stopped.
// Elsewhere in this code a poisoned watcher slot or model id aborts.
constexpr OnPoison kWatcherPoisoned =
    OnPoison::warn(kTranscriptionTarget,
                   "Recovered poisoned watcher_handle mutex during TranscriptionManager drop — a "
                   "panic occurred earlier this session");

// Rounds down to whole milliseconds. A negative span gives 0, since the unsigned result would
// otherwise wrap to a huge number.
std::uint64_t whole_ms(Clock::duration d) {
  return d.count() <= 0 ? 0
                        : static_cast<std::uint64_t>(
                              std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Device part of the load's log line: index 0 reads Index(0), a key is put between quotes
// unescaped, and a selector that is neither reads Auto.
std::string device_diagnostic(const protocol::DeviceSelector& device) {
  return std::visit(
      [](const auto& d) -> std::string {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, protocol::DeviceSelector::Key>)
          return fmt::format("Key(\"{}\")", d.key);
        else if constexpr (std::is_same_v<D, protocol::DeviceSelector::Index>)
          return fmt::format("Index({})", d.index);
        else return "Auto";
      },
      device.value);
}

// The outcome of the emit is dropped on purpose of the flow: a load or unload does not fail
// because its event could not be sent.
void emit_state(const shell::AppHandle& app, std::string event_type,
                std::optional<std::string> model_id = std::nullopt,
                std::optional<std::string> model_name = std::nullopt,
                std::optional<std::string> error = std::nullopt) {
  (void)emit_model_state_changed(app, ModelStateEvent{std::move(event_type), std::move(model_id),
                                                      std::move(model_name), std::move(error)});
}

}  // namespace

// Limit for the idle watcher, with nullopt for no idle unloading. Immediately has none because
// maybe_unload_immediately handles it after a use.
std::optional<std::uint64_t> idle_limit_seconds(ModelUnloadTimeout timeout) {
  switch (timeout) {
    case ModelUnloadTimeout::Never:
    case ModelUnloadTimeout::Immediately: return std::nullopt;
    case ModelUnloadTimeout::Sec15: return 15;
    case ModelUnloadTimeout::Min2: return 120;
    case ModelUnloadTimeout::Min5: return 300;
    case ModelUnloadTimeout::Min10: return 600;
    case ModelUnloadTimeout::Min15: return 900;
    case ModelUnloadTimeout::Hour1: return 3600;
  }
  // Reached just by a value outside the enumerators, which then counts as no limit.
  return std::nullopt;
}

// ---- Life ----

std::shared_ptr<TranscriptionManager> TranscriptionManager::create(
    const shell::AppHandle& app, std::shared_ptr<ModelManager> models,
    TranscriptionManagerOptions options) {
  // The manager must be in a shared_ptr before the watcher starts, since the thread is given a
  // weak handle to it. The clock goes along by address, because the watcher sleeps on it while
  // holding no manager, and so must outlive the thread.
  std::shared_ptr<TranscriptionManager> manager(
      new TranscriptionManager(app, std::move(models), std::move(options)));
  // The watcher holds a handle that does not count, so the last real clone still ends it.
  auto watcher =
      start_thread(manager->threads_, "idle-watcher",
                   [weak = std::weak_ptr<TranscriptionManager>(manager), clock = &manager->clock_](
                       std::stop_token stop) { idle_watcher_loop(weak, stop, *clock); });
  if (!watcher)
    log::fatal(kTarget, fmt::format("failed to spawn thread: {}", watcher.error().message));
  // The thread may already be running at this point. Its loop does not read the slot, and the
  // local handle keeps the destructor from emptying it early.
  manager->watcher_.with([&](Thread& slot) { slot = std::move(*watcher); },
                         OnPoison::abort("Transcription manager's watcher handle was poisoned"));
  return manager;
}

// The clock, the thread factory and the emulation test are read from options_, because the
// parameter has been moved from by then. options_ must therefore be declared before the members
// that use it.
TranscriptionManager::TranscriptionManager(const shell::AppHandle& app,
                                           std::shared_ptr<ModelManager> models,
                                           TranscriptionManagerOptions options)
    : app_(app),
      models_(std::move(models)),
      options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : system_clock()),
      threads_(options_.threads != nullptr ? *options_.threads : default_thread_factory()),
      gpu_disabled_(options_.is_emulated_on_arm64 ? options_.is_emulated_on_arm64()
                                                  : is_emulated_on_arm64()) {
  engine_supervisor::TranscriptionEngineOptions engine_options = options_.engine;
  // Overrides whatever the caller's engine options say: under emulation the engine gets no GPU.
  engine_options.supervisor.gpu_allowed = !gpu_disabled_;
  auto engine = engine_supervisor::TranscriptionEngine::start(std::move(engine_options));
  if (!engine) log::fatal(kTarget, engine.error().message);
  engine_ = std::move(*engine);
  // Creation counts as use. From zero, idle time would be measured from 1970.
  last_activity_ms_.store(wall_now_ms());
}

TranscriptionManager::~TranscriptionManager() {
  stop_stream_worker();
  // Takes the handle out of the slot, so the join below does not run under the slot's lock.
  Thread watcher = watcher_.with([](Thread& slot) { return std::move(slot); }, kWatcherPoisoned);
  watcher.request_stop();
  if (!watcher.joinable()) return;
  // The watcher owns the manager during a pass. If the other owners let go meanwhile, this
  // destructor runs on the watcher's own thread, and a join would wait for itself.
  if (std::this_thread::get_id() == watcher_thread_id_.load()) {
    // The watcher let go of the last clone: it sees the stop at once and returns.
    watcher.detach();
    return;
  }
  watcher.join();
  NORU_DEBUG(kTarget, "Idle watcher thread joined successfully");
}

std::uint64_t TranscriptionManager::wall_now_ms() const {
  const auto since_epoch = clock_.wall_now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;  // a clock before 1970 counts as 1970
}

void TranscriptionManager::touch_activity() { last_activity_ms_.store(wall_now_ms()); }

// ---- Loading and unloading ----

Status TranscriptionManager::fail_load(std::string_view model_id,
                                       std::optional<std::string> model_name, Error error) {
  // The event gets a copy of the message before the error moves on to the caller, so both tell the
  // same reason.
  emit_state(app_, "loading_failed", std::string(model_id), std::move(model_name), error.message);
  return tl::unexpected(std::move(error));
}

// Blocks until the engine answers and does not take the loading flag itself; initiate_model_load
// does that for background loads. An unknown id, a model not downloaded or a path that cannot be
// found leaves the current model as it was. Once the engine is asked, a failure leaves none.
Status TranscriptionManager::load_model(std::string_view model_id,
                                        std::optional<std::uint64_t> device_index) {
  const Clock::time_point started = clock_.now();
  const std::string id(model_id);
  NORU_DEBUG(kTarget, "Starting to load model: {}", id);
  // Sent before the lookup, so that a loading_failed event has its loading_started even for an
  // unknown id.
  emit_state(app_, "loading_started", id);

  const std::optional<ModelInfo> info = models_->get_model_info(id);
  if (!info)
    return fail_load(id, std::nullopt, Error{ErrorKind::NotFound, "Model not found: " + id});
  if (!info->is_downloaded) return fail_load(id, info->name, model_not_downloaded_error());
  auto path = models_->get_model_path(id);
  if (!path) return fail_load(id, info->name, std::move(path.error()));

  // Cleared before the engine is asked, so the old id is not reported while the engine changes
  // models.
  current_model_.with([](std::optional<std::string>& current) { current.reset(); },
                      kCurrentModelPoisoned);

  engine_supervisor::LoadSpec request{*path, protocol::Backend::Auto, {}, false};
  // An explicit index bypasses the accelerator settings altogether and leaves the backend at Auto.
  if (device_index) {
    request.device.value = protocol::DeviceSelector::Index{*device_index};
  } else {
    const AppSettings settings = load_or_create_app_settings(app_);
    // Gpu with a device key selects that device. Gpu without a key falls through both tests and
    // stays fully automatic. A disabled GPU forces the Cpu backend whatever the setting, so a
    // stored key is ignored then.
    if (settings.transcribe_accelerator == TranscribeAcceleratorSetting::Gpu &&
        settings.transcribe_gpu_device && !gpu_disabled_) {
      request.device.value = protocol::DeviceSelector::Key{*settings.transcribe_gpu_device};
    } else if (settings.transcribe_accelerator == TranscribeAcceleratorSetting::Cpu ||
               gpu_disabled_) {
      request.backend = protocol::Backend::Cpu;
    }
  }
  // Kept for the log line, because the request is moved into the engine below.
  const std::string device_text = device_diagnostic(request.device);
  const protocol::Backend backend = request.backend;

  auto loaded = engine_->load_model(std::move(request));
  if (!loaded) return fail_load(id, info->name, std::move(loaded.error()));
  // The answer carries the unload count the load was sent under. If that was 4 and the engine now
  // stands at 5, an unload came in between. It sends its own event, so this path sends none and
  // returns success with no current model.
  if (engine_->unload_requests() != loaded->unload_requests) {
    // An unload overtook the load: the engine did not publish it, so neither do we.
    NORU_DEBUG(kTarget, "Loading model {} was superseded by an unload", id);
    return {};
  }

  const protocol::LoadedInfo& engine_info = loaded->info;
  const protocol::Capabilities& caps = engine_info.capabilities;
  std::vector<std::string> languages = normalize_language_codes(caps.languages);
  models_->update_model(id, [&](ModelInfo& entry) {
    entry.supports_streaming = caps.supports_streaming;
    entry.supports_translation = caps.supports_translate;
    entry.supports_language_detection = caps.supports_language_detect;
    // An engine that lists no languages leaves the registry's own list and selection flag alone.
    // The size is read before the list is moved away.
    if (!languages.empty()) {
      entry.supports_language_selection = languages.size() > 1;
      entry.supported_languages = std::move(languages);
    }
  });
  NORU_INFO(kTarget,
            "Loaded kelvano model '{}' (requested {}, requested device {}, bound backend '{}', "
            "bound device '{}', supports_streaming={}, supports_translate={}, "
            "supports_language_detect={})",
            id, backend == protocol::Backend::Cpu ? "Cpu" : "Auto", device_text,
            engine_info.backend, engine_info.device, caps.supports_streaming,
            caps.supports_translate, caps.supports_language_detect);
  // Recorded after the engine has confirmed the load and the unload count has been compared, so a
  // failed or overtaken load leaves no id behind.
  current_model_.with([&](std::optional<std::string>& current) { current = id; },
                      kCurrentModelPoisoned);
  // A load counts as use, so the idle limit runs from here and not from the last transcription.
  touch_activity();
  emit_state(app_, "loading_completed", id, info->name);
  // A working model settles four notices, two sources by two codes. Others from the same sources
  // stay up.
  if (auto* notices = app_.try_state<NoticeStore>()) {
    for (NoticeSource source : {NoticeSource::dictation, NoticeSource::model})
      for (NoticeCode code : {NoticeCode::ModelLoadFailed, NoticeCode::NoModelSelected})
        notices->dismiss(app_, source, code);
  }
  NORU_DEBUG(kTarget, "Successfully loaded transcription model: {} (took {}ms)", id,
             whole_ms(clock_.now() - started));
  return {};
}

// Asks the engine first, which raises the unload count. If the id were cleared first, a load
// finishing in between could still pass its count check and write its id back. The answer arrives
// on the returned receiver, and nothing here waits for it.
std::optional<Receiver<Unit>> TranscriptionManager::unload_model() {
  auto answer = engine_->request_unload();
  unload_language_detector(language_detector_);
  current_model_.with([](std::optional<std::string>& current) { current.reset(); },
                      kCurrentModelPoisoned);
  emit_state(app_, "unloaded");
  return answer;
}

void TranscriptionManager::unload_model_timed() {
  const Clock::time_point started = clock_.now();
  NORU_DEBUG(kTarget, "Starting to unload model");
  // Waits when the engine gave a receiver. The outcome is ignored, because the id is already
  // cleared and the event sent.
  if (auto answer = unload_model()) (void)answer->recv();
  NORU_DEBUG(kTarget, "Model unloaded manually (took {}ms)", whole_ms(clock_.now() - started));
}

// Does nothing while a file job is marked as running, so the model stays through that job's
// decodes. The published record is tested before logging, so with nothing loaded no line appears.
void TranscriptionManager::maybe_unload_immediately(std::string_view label) {
  if (file_jobs_active_.load()) return;
  if (load_or_create_app_settings(app_).model_unload_timeout != ModelUnloadTimeout::Immediately)
    return;
  if (!loaded_model_info()) return;
  NORU_INFO(kTarget, "Immediately unloading model after {}", label);
  (void)unload_model();  // the acknowledgement is not awaited
}

// True means that a loader thread was started, not that the model loaded. False means that a load
// is already under way, or that a model is loaded and no reload was asked for.
bool TranscriptionManager::initiate_model_load(bool notify_on_failure) {
  bool clear_reload_request = false;
  // Lock order: the loading flag, then the engine's record.
  auto guard = LoadingFlag::try_begin_if(loading_, [&] {
    // Remembered here and cleared by the loader, so a call that does not get the flag leaves the
    // request pending.
    clear_reload_request = reload_requested_.load();
    return clear_reload_request || !loaded_model_info();
  });
  if (!guard) return false;
  auto held = std::make_shared<std::optional<LoadingGuard>>(std::move(guard));
  auto loader =
      start_thread(threads_, "model-loader",
                   [self = shared_from_this(), held, clear_reload_request,
                    notify_on_failure](std::stop_token) mutable {
                     // The guard is released before the clone, so waiters are woken while the
                     // manager is still held.
                     self->run_background_model_load(clear_reload_request, notify_on_failure);
                     held->reset();  // clears the flag and wakes every waiter, whatever the outcome
                     self.reset();
                   });
  if (!loader)
    log::fatal(kTarget, fmt::format("failed to spawn thread: {}", loader.error().message));
  // The load holds its own clone and clears the flag when it ends; nobody waits for it.
  loader->detach();
  return true;
}

void TranscriptionManager::run_background_model_load(bool clear_reload_request,
                                                     bool notify_on_failure) {
  // Cleared as the load begins, not when it ends, so a reload asked for during the load stays
  // pending for the next one.
  if (clear_reload_request) reload_requested_.store(false);
  // Read when the loader runs, so a selection changed since the request is the one loaded.
  const std::string model_id = load_or_create_app_settings(app_).selected_model;
  auto loaded = load_model(model_id, std::nullopt);
  if (loaded) return;
  NORU_ERROR(kTarget, "Failed to load model {}: {}", model_id, loaded.error().message);
  if (!notify_on_failure) return;
  Notice notice =
      models_->describe_model_error(model_id, loaded.error().message, NoticeSource::dictation);
  // The notice goes to one place: the overlay hook if it is set and no dictation overlay is
  // showing, otherwise the store if there is one. With no hook to ask, the overlay counts as not
  // showing.
  const bool overlay_shown = options_.dictation_overlay_shown && options_.dictation_overlay_shown();
  const bool on_overlay = options_.raise_overlay_notice && !overlay_shown;
  if (on_overlay) {
    options_.raise_overlay_notice(std::move(notice));
  } else if (auto* store = app_.try_state<NoticeStore>()) {
    store->raise(app_, std::move(notice));
  }
}

std::optional<std::string> TranscriptionManager::get_current_model() const {
  return current_model_.with([](const std::optional<std::string>& current) { return current; },
                             kCurrentModelPoisoned);
}

// The test for a loaded model throughout this class. The engine can lose its model in a failed run
// while current_model_ still names it; forget_lost_model then settles the difference.
std::optional<protocol::LoadedInfo> TranscriptionManager::loaded_model_info() const {
  return engine_->shared().published_model().with(
      [](const engine_supervisor::PublishedModel& published) { return published.info; },
      OnPoison::recover());
}

// ---- The idle watcher ----

void TranscriptionManager::idle_watcher_loop(std::weak_ptr<TranscriptionManager> weak,
                                             std::stop_token stop, Clock& clock) {
  // Lets the destructor recognise that it runs on this thread.
  if (auto manager = weak.lock()) manager->watcher_thread_id_.store(std::this_thread::get_id());
  NORU_DEBUG(kTarget, "Idle watcher thread started");
  while (!stop.stop_requested()) {
    if (clock.sleep_for(kIdleCheckInterval, stop)) break;
    // Held for one pass and not while sleeping, so the watcher does not keep an unused manager
    // alive. If this turns out to be the last handle, the manager ends with this iteration, and
    // from there on the loop uses just the stop token and the clock.
    auto manager = weak.lock();
    if (!manager) break;
    manager->idle_watcher_pass();
  }
  NORU_DEBUG(kTarget, "Idle watcher thread shutting down gracefully");
}

void TranscriptionManager::idle_watcher_pass() {
  const AppSettings settings = load_or_create_app_settings(app_);
  if (settings.model_unload_timeout == ModelUnloadTimeout::Immediately) return;
  const auto* recorder = app_.try_state<audio::AudioRecordingManager>();
  // Recording and file jobs push the activity time forward, so the idle limit starts to run after
  // they end.
  if ((recorder != nullptr && recorder->is_recording()) || file_jobs_active_.load()) {
    touch_activity();
    return;
  }
  const std::optional<std::uint64_t> limit = idle_limit_seconds(settings.model_unload_timeout);
  if (!limit) return;
  const std::uint64_t now = wall_now_ms();
  const std::uint64_t last = last_activity_ms_.load();
  // The wall clock can be set back. The unsigned difference would then wrap to an enormous idle
  // time, so it counts as 0.
  const std::uint64_t idle = now > last ? now - last : 0;
  // The limit itself is still allowed: with 15 s, an idle time of 15000 ms keeps the model and
  // 15001 ms unloads it.
  if (idle <= *limit * 1000 || !loaded_model_info()) return;
  NORU_INFO(kTarget, "Model idle for {}s (limit: {}s), unloading", idle / 1000, *limit);
  const Clock::time_point started = clock_.now();
  unload_model_timed();
  NORU_INFO(kTarget, "Model unloaded due to inactivity (took {}ms)",
            whole_ms(clock_.now() - started));
}

// ---- Transcription ----

Result<TranscriptionResult> TranscriptionManager::transcribe(
    Clock::time_point start, audio::PipelineSamples samples,
    std::optional<FinishedStream> finished) {
  NORU_DEBUG(kTarget, "Audio vector length: {}", samples.size());
  // Tested before the finished stream, so empty audio gives an empty success even when live text
  // came with it.
  if (samples.empty()) {
    NORU_DEBUG(kTarget, "Empty audio vector");
    maybe_unload_immediately("empty audio");
    return TranscriptionResult{};
  }
  const double audio_seconds =
      static_cast<double>(samples.size()) / static_cast<double>(audio::kPipelineRate);

  RunPlan plan;
  MergedTranscript merged;
  // A live result brings its own plan and text, so this path neither waits for a load nor needs a
  // model.
  if (finished) {
    plan = std::move(finished->plan);
    merged = MergedTranscript{std::move(finished->text), std::move(finished->language)};
  } else {
    // Read before the wait for a load, so a cancellation during that wait still counts. The chunks
    // below share this number, and one cancellation therefore ends the remaining ones too.
    const std::uint64_t generation = engine_->generation();
    touch_activity();
    PreparedRun prepared = NORU_TRY(prepare_transcription(samples));
    plan = std::move(prepared.plan);
    // Chunking needs all three: a model without long-form support, one that cannot stream, and the
    // setting turned on. Otherwise the audio goes to the engine in one piece.
    const bool is_single_run = prepared.loaded.supports_long_form ||
                               prepared.loaded.capabilities.supports_streaming ||
                               !prepared.settings.long_form_chunking;
    std::vector<protocol::Transcript> transcripts;
    if (is_single_run) {
      auto transcript = run_single_pass(generation, std::move(samples), plan, prepared.model_id);
      if (!transcript) return tl::unexpected(transcription_failure(transcript.error()));
      transcripts.push_back(std::move(*transcript));
    } else {
      transcription::ChunkedTranscription chunked(
          clock_, chunking::LongFormChunker(chunk_detector_factory(prepared.settings.vad_backend)),
          plan, {}, [&](std::vector<float> chunk, const RunPlan& chunk_plan) {
            return run_single_pass(generation, std::move(chunk), chunk_plan, prepared.model_id);
          });
      chunked.push(samples);
      samples = {};
      auto done = std::move(chunked).finish();
      if (!done) return tl::unexpected(transcription_failure(done.error()));
      transcripts = std::move(done->transcripts);
    }
    merged = merge_pass_transcripts(transcripts);
  }

  // Loaded here because a live result has passed through no preparation. For a decoded run it also
  // means that a setting changed meanwhile applies to the finishing.
  const AppSettings settings = load_or_create_app_settings(app_);
  TranscriptionResult result;
  result.language = reported_language(plan, merged.language);
  result.language_source = plan.language_source;
  const LanguageEvidence evidence =
      language_evidence(plan, settings.selected_language, merged.language);
  NORU_DEBUG(kTarget, "Output language evidence: {}", language_evidence_debug(evidence));
  result.text = finish_transcript_text(merged.text, settings, !plan.run_options.vocabulary.empty(),
                                       evidence, plan.candidate_languages);

  // Measured from the caller's start time, so it can include work done before this call. For
  // example, 10 s of audio finished in 2 s is logged as 5.00x.
  const double elapsed = std::chrono::duration<double>(clock_.now() - start).count();
  NORU_INFO(kTarget,
            "Transcription completed in {:.2f}s for {:.2f}s of audio ({:.2f}x real-time){}",
            elapsed, audio_seconds, elapsed > 0 ? audio_seconds / elapsed : 0.0,
            settings.translate_to_english ? " (translated)" : "");
  if (result.text.empty()) {
    NORU_INFO(kTarget, "Transcription result is empty");
  } else {
    NORU_INFO(kTarget, "Transcription result: [REDACTED]");
  }
  // Comes after the text is finished, since the unload also drops the language detector.
  maybe_unload_immediately("transcription");
  return result;
}

Result<PreparedRun> TranscriptionManager::prepare_transcription(std::span<const float> samples) {
  (void)loading_->wait_while_loading({});
  auto loaded = loaded_model_info();
  if (!loaded) return fail(ErrorKind::Unavailable, "Model is not loaded for transcription.");
  AppSettings settings = load_or_create_app_settings(app_);
  // The engine publishes a model before load_model records its id. In that gap the selected
  // model's id is used.
  std::string model_id = get_current_model().value_or(settings.selected_model);

  const LanguagePlan language_plan =
      resolve_language_for_model(settings, model_id, loaded->capabilities.supports_streaming);
  RunPlan run_plan = resolve_run_plan(*loaded, settings, language_plan, samples);
  // The plan is resolved above from the engine's facts and the settings, so they can be moved out
  // here and not earlier.
  return PreparedRun{std::move(*loaded), std::move(settings), std::move(model_id),
                     std::move(run_plan)};
}

LanguagePlan TranscriptionManager::resolve_language_for_model(const AppSettings& settings,
                                                              std::string_view model_id,
                                                              bool streams) {
  ModelLanguageFacts facts;
  // Languages and detection come from the registry, streaming from the engine's record. An id the
  // registry does not know leaves the language facts at their defaults.
  if (auto info = models_->get_model_info(model_id)) {
    facts.languages = info->supported_languages;
    facts.can_detect = info->supports_language_detection;
  }
  facts.streaming = streams;
  const auto& detector = language_detector_entry();
  const std::vector<std::string> labels =
      detector ? detector->languages : std::vector<std::string>{};
  return plan(settings.selected_language, settings.spoken_languages, facts,
              settings.language_detection, labels);
}

Result<protocol::Transcript> TranscriptionManager::run_single_pass(std::uint64_t generation,
                                                                   std::vector<float> samples,
                                                                   const RunPlan& plan,
                                                                   std::string_view model_id) {
  // Marks activity for a chunk as well, so a long job does not look idle between its decodes.
  touch_activity();
  auto transcript = engine_->transcribe(std::move(samples), plan.run_options, generation);
  if (!transcript) {
    // A cancellation says nothing about the model. Other failures may mean that the worker went
    // down with it.
    if (transcript.error().kind != ErrorKind::Cancelled)
      forget_lost_model(model_id, transcript.error().message);
    return tl::unexpected(std::move(transcript.error()));
  }
  // The text is emptied but the pass still succeeds, so one echoed chunk does not cost the others
  // their words.
  if (is_vocabulary_echo(transcript->text, plan.run_options.vocabulary)) {
    NORU_INFO(kTarget, "The model returned the custom words, not speech; dropping them");
    transcript->text.clear();
  }
  return std::move(*transcript);
}

void TranscriptionManager::forget_lost_model(std::string_view model_id, std::string_view message) {
  if (loaded_model_info()) return;
  // Compared and cleared under one lock. If another load has recorded a different id meanwhile, it
  // stays, and of several failing runs just the one that clears the id reports the loss.
  const bool is_forgotten = current_model_.with(
      [&](std::optional<std::string>& current) {
        if (current != model_id) return false;
        current.reset();
        return true;
      },
      kCurrentModelPoisoned);
  if (!is_forgotten) return;
  NORU_WARN(kTarget, "Transcription model '{}' is no longer loaded: {}", model_id, message);
  emit_state(app_, "unloaded", std::nullopt, std::nullopt, std::string(message));
}

chunking::VadFactory TranscriptionManager::chunk_detector_factory(VadBackend backend) const {
  // Captures a copy of the hook and not the manager. An unset hook gives an error when a detector
  // is asked for, not here.
  return [make = options_.make_vad_backend,
          backend]() -> Result<std::unique_ptr<vad::VadBackendDetector>> {
    if (!make) return fail(ErrorKind::Unavailable, "voice-activity detection is unavailable");
    return make(backend);
  };
}

RunPlanServices TranscriptionManager::run_plan_services() {
  RunPlanServices services;
  services.language_detector_path = [models = models_] { return models->language_detector_path(); };
  services.make_vad =
      [make = options_.make_vad](
          VadBackend backend) -> Result<std::unique_ptr<vad::VoiceActivityDetector>> {
    if (!make) return fail(ErrorKind::Unavailable, "voice-activity detection is unavailable");
    return make(backend);
  };
  services.load_detector = options_.load_language_detector;
  // Points into this manager, so the services must not outlive it. resolve_run_plan builds them
  // for a single call.
  services.detector_slot = &language_detector_;
  services.clock = &clock_;
  return services;
}

RunPlan TranscriptionManager::resolve_run_plan(const protocol::LoadedInfo& loaded,
                                               const AppSettings& settings,
                                               const LanguagePlan& plan,
                                               std::span<const float> samples) {
  // The qualifier picks the free function; the plain name would find this member.
  return noru::resolve_run_plan(run_plan_services(), loaded, settings, plan, samples);
}

// ---- The engine ----

void TranscriptionManager::init_engine() {
  // The device list is passed as a callable, so the engine is asked if and when the callee wants
  // it.
  noru::init_engine(gpu_disabled_, [this] { return engine_->shared().list_compute_devices(); });
}

AvailableAccelerators TranscriptionManager::available_accelerators() {
  return noru::available_accelerators(gpu_disabled_,
                                      [this] { return engine_->shared().list_compute_devices(); });
}

bool TranscriptionManager::clear_gpu_unavailable(std::string_view reason) {
  return engine_->shared().clear_gpu_unavailable(reason);
}

}  // namespace noru
