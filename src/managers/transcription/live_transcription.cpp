/*
 * Runs the live side of a dictation, from captured audio to a finished transcript. start_stream
 * claims a session id, opens the tap and starts a worker thread, which waits for the model load
 * and then picks engine streaming, chunked decoding or neither. Audio queues in the channel until
 * that choice is made and is then fed in order until Finish, Cancel or the channel's end. A
 * NoResult reply sends the recording to batch transcription. Stream updates arrive through
 * on_stream_update, which shares its guarded statistics with the worker.
 */
#include "managers/transcription/live_transcription.h"

#include <utility>
#include <variant>

#include "chinese_script/chinese_script.h"
#include "core/format/debug.h"
#include "core/log/log.h"
#include "core/unicode/unicode.h"
#include "managers/transcription/accelerators.h"
#include "managers/transcription/live_chunked.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/settings_store.h"
#include "shell/emitter.h"
#include "typed_export/typed_events.h"

namespace noru {

namespace protocol = engine_supervisor::protocol;
using engine_supervisor::StreamFinal;
using engine_supervisor::StreamUpdateEvent;

namespace {

constexpr auto kManagerTarget = kTranscriptionTarget;
constexpr OnPoison kStatsPoisoned =
    OnPoison::warn(kLiveTarget, "Live stream statistics lock was poisoned, recovering");
constexpr OnPoison kWorkerSlotPoisoned =
    OnPoison::abort("Transcription manager's stream worker lock was poisoned");
constexpr std::string_view kFinalizeLost =
    "live transcription failed and the model could not be restarted";

// Clamps before the unsigned cast: -5 becomes 0 instead of a huge number.
std::uint64_t non_negative(std::int64_t value) {
  return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

// The engine's last position of the stream.
void copy_position(transcription::LiveStreamStats& stats, const protocol::StreamUpdate& update) {
  stats.revision = static_cast<std::uint32_t>(update.revision);
  stats.input_received_ms = non_negative(update.input_received_ms);
  stats.audio_committed_ms = non_negative(update.audio_committed_ms);
  stats.buffered_ms = non_negative(update.buffered_ms);
}

// What both pace lines give: streamed audio and model compute in seconds, how much faster
// than real time, and the engine's last position with the counts.
struct StreamPace {
  double streamed = 0;
  double compute = 0;
  double ratio = 0;
  std::string position;
};
StreamPace stream_pace(const transcription::LiveStreamStats& stats) {
  StreamPace pace;
  pace.streamed =
      static_cast<double>(stats.samples_fed) / static_cast<double>(audio::kPipelineRate);
  pace.compute = std::chrono::duration<double>(stats.compute_time).count();
  // Thirty seconds of audio over six seconds of compute gives 5.0, and no compute yet gives 0
  // rather than a division by zero.
  pace.ratio = pace.compute > 0 ? pace.streamed / pace.compute : 0.0;
  pace.position = fmt::format(
      "input_received={:.2f}s, committed_audio={:.2f}s, buffered={}ms, revision={}, {} frames "
      "fed, {} updates emitted",
      static_cast<double>(stats.input_received_ms) / 1000.0,
      static_cast<double>(stats.audio_committed_ms) / 1000.0, stats.buffered_ms, stats.revision,
      stats.frames_fed, stats.updates_emitted);
  return pace;
}

// The code the script decision of a snapshot looks at.
std::optional<std::string> script_language(const LanguageEvidence& language) {
  // A known language wins, and translated output counts as English. With neither, the script
  // decision gets no code and has only the text to go by.
  if (auto code = language.language()) return code;
  if (std::holds_alternative<LanguageEvidence::TranslatedToEnglish>(language.value)) return "en";
  return std::nullopt;
}

// Receives until the channel ends, answering a Finish with no result.
void drain_stream_worker(Receiver<LiveMessage> receiver) {
  // Audio is discarded here. Finish must still be answered, or the side waiting on its reply would
  // not learn that batch transcription has to take over.
  for (auto got = receiver.recv(); got.status == RecvStatus::Ready; got = receiver.recv()) {
    if (auto* finish = std::get_if<LiveMessage::Finish>(&got.value->value)) {
      (void)finish->reply.send(LiveReply{LiveReply::NoResult{}});
      return;
    }
    if (std::holds_alternative<LiveMessage::Cancel>(got.value->value)) return;
  }
}

}  // namespace

Status emit_stream_text_event(const shell::AppHandle& app, const StreamTextEvent& event) {
  return emit_typed(app, event);
}

audio::LiveTap live_audio_tap_callback(const TranscriptionManager& manager) {
  // Captures the shared tap and not the manager, so the recorder's callback keeps the tap alive by
  // itself.
  return [tap = manager.shared_live_tap()](std::span<const float> block) {
    live_audio_tap(*tap, block);
  };
}

namespace transcription {

void on_stream_update(const StreamUpdateContext& context, const StreamUpdateEvent& event) {
  // NOTE: the emission runs under the lock, so the windows get the snapshots in order.
  context.stats->with(
      [&](LiveStreamStats& stats) {
        // Counted for updates without text too, since they also cost compute time.
        stats.compute_time += event.elapsed;
        copy_position(stats, event.update);
        if (event.text) {
          ++stats.updates_emitted;
          const std::optional<std::string> code = script_language(context.language);
          // Decided once on both parts joined, so committed and tentative text of one snapshot are
          // not converted by different rules.
          const ChineseConversion conversion = decide_chinese_conversion(
              event.text->committed + event.text->tentative,
              code ? std::optional<std::string_view>(*code) : std::nullopt);
          auto converted = [&](const std::string& part) {
            if (conversion == ChineseConversion::NoConversion) return part;
            return convert_chinese_script(part, conversion == ChineseConversion::ConvertCantonese,
                                          context.chinese_script);
          };
          (void)emit_stream_text_event(
              context.app,
              StreamTextEvent{converted(event.text->committed), converted(event.text->tentative)});
        }
        const Clock::time_point now = context.clock->now();
        // Checked only when an update arrives, so a silent stream logs no pace. The gap is cut to
        // whole seconds before it is compared.
        if (std::chrono::duration_cast<std::chrono::seconds>(now - stats.last_perf_log) >=
            kStreamPerfInterval) {
          const StreamPace pace = stream_pace(stats);
          NORU_DEBUG(kManagerTarget,
                     "Live preview perf: {:.2f}s streamed audio, {:.2f}s model compute ({:.2f}x "
                     "real-time), {}",
                     pace.streamed, pace.compute, pace.ratio, pace.position);
          stats.last_perf_log = now;
        }
      },
      kStatsPoisoned);
}

// ---- StreamHandle ----

StreamHandle::StreamHandle(engine_supervisor::TranscriptionEngine& engine, std::uint64_t stream_id,
                           std::uint64_t generation,
                           std::shared_ptr<engine_supervisor::StreamHandle> abandoned)
    : engine_(&engine),
      stream_id_(stream_id),
      generation_(generation),
      abandoned_(std::move(abandoned)) {}

// Nulling the source's engine pointer makes its destructor a no-op. Otherwise moving the handle
// into the live mode would cancel the stream that has just begun.
StreamHandle::StreamHandle(StreamHandle&& other) noexcept
    : engine_(std::exchange(other.engine_, nullptr)),
      stream_id_(other.stream_id_),
      generation_(other.generation_),
      abandoned_(std::move(other.abandoned_)),
      finished_(other.finished_) {}

StreamHandle::~StreamHandle() {
  if (engine_ == nullptr || finished_) return;
  // The flag shared with the engine is raised before the cancel request is sent. This path runs
  // only for a stream that was begun but not finalized.
  abandoned_->stop.store(true);
  (void)engine_->stream_cancel(stream_id_);  // an engine that is gone has no stream left
}

void StreamHandle::feed(std::vector<float> samples) {
  (void)engine_->stream_feed(stream_id_, std::move(samples));
}

engine_supervisor::EngineReply<StreamFinal> StreamHandle::finalize(bool want_language) {
  // Set before the call, so even a finalize that fails is not followed by a cancel from the
  // destructor.
  finished_ = true;
  return engine_->stream_finalize(want_language, stream_id_, generation_);
}

// ---- The stream worker ----

// One live session's worker, on the "live-stream" thread: decides the mode once the model
// load is over, feeds the mode until Finish, Cancel or the end of the channel, and answers
// Finish. Holds the manager by reference: the manager's last clone joins this thread.
class LiveStreamWorker {
 public:
  LiveStreamWorker(TranscriptionManager& manager, std::shared_ptr<std::atomic<bool>> stop_requested,
                   std::uint64_t id)
      : manager_(manager), stop_requested_(std::move(stop_requested)), id_(id) {}

  void run(Receiver<LiveMessage> receiver);

 private:
  struct StreamSession {
    StreamHandle handle;
    std::string model_id;
    bool want_language = false;
    SharedStreamStats stats;
    RunPlan prepared;
  };
  using LongForm = std::unique_ptr<LiveChunkedSession>;
  using LiveMode = std::variant<StreamSession, LongForm>;

  // An empty result means the dictation is left to batch transcription.
  std::optional<LiveMode> decide();
  std::optional<LiveMode> begin_long_form(const protocol::LoadedInfo& loaded, AppSettings settings,
                                          const LanguagePlan& plan, const std::string& model_id);
  std::optional<LiveMode> begin_streaming(const protocol::LoadedInfo& loaded,
                                          const AppSettings& settings, const LanguagePlan& plan,
                                          const std::string& model_id);
  // True when the loop goes on.
  bool handle(LiveMode& mode, LiveMessage message);
  void feed(LiveMode& mode, audio::PipelineSamples samples);
  LiveReply finish_streaming(StreamSession& session);
  LiveReply finish_long_form(LongForm& session, std::uint64_t total_samples);

  TranscriptionManager& manager_;
  std::shared_ptr<std::atomic<bool>> stop_requested_;
  std::uint64_t id_;
};

void LiveStreamWorker::run(Receiver<LiveMessage> receiver) {
  // Last, whatever ends the worker: only the worker that owns the id gives it back, so a late
  // one never ends a newer session.
  struct SessionEnd {
    TranscriptionManager& manager;
    std::uint64_t id;
    ~SessionEnd() {
      if (manager.live_session_.load() != id) return;
      manager.live_streaming_.store(false);
      std::uint64_t expected = id;
      (void)manager.live_session_.compare_exchange_strong(expected, 0);
    }
  } session_end{manager_, id_};

  std::optional<LiveMode> mode = decide();
  if (!mode) {
    // Closing the tap drops the sender it holds, so the drain ends once no other sender is left.
    // If the door was taken out earlier, its holder can still send Finish, and the drain answers
    // it.
    manager_.live_tap_->close();
    drain_stream_worker(std::move(receiver));
    return;
  }
  manager_.touch_activity();
  // Blocks queued during the model load come out first, so the mode gets the recording from its
  // beginning.
  for (auto got = receiver.recv(); got.status == RecvStatus::Ready; got = receiver.recv()) {
    if (!handle(*mode, std::move(*got.value))) break;
  }
  // Here every sender is gone, or Finish or Cancel came: an unfinished mode is dropped.
  mode.reset();
  // The mode and the receiver are gone before session_end gives the id back. start_stream refuses
  // while an id is set, so it cannot open a session beside a stream or chunk thread that is still
  // winding down.
  receiver.reset();
}

std::optional<LiveStreamWorker::LiveMode> LiveStreamWorker::decide() {
  (void)manager_.loading_->wait_while_loading({});  // audio queues in the channel meanwhile
  // Read after the wait, because a load in progress can change which model is current.
  const std::string model_id = manager_.get_current_model().value_or("");
  const std::optional<protocol::LoadedInfo> loaded = manager_.loaded_model_info();
  if (!loaded) {
    NORU_INFO(kManagerTarget,
              "Live preview: model '{}' is not a loaded kelvano-binding model; streaming is "
              "unavailable, using batch transcription",
              model_id);
    return std::nullopt;
  }
  const protocol::Capabilities& caps = loaded->capabilities;
  NORU_INFO(kManagerTarget,
            "Live preview: model '{}' arch='{}' variant='{}' supports_streaming={} "
            "supports_translate={} languages={}",
            model_id, loaded->arch, loaded->variant, caps.supports_streaming,
            caps.supports_translate, format::debug_text(caps.languages));
  // A streaming model goes live at once. One that cannot stream goes live only if it also lacks
  // long-form support and the chunking setting is on; a non-streaming model with its own long-form
  // support is left to batch. The settings are read only when the first two facts do not settle
  // it.
  const bool goes_live =
      caps.supports_streaming || (!loaded->supports_long_form &&
                                  load_or_create_app_settings(manager_.app_).long_form_chunking);
  if (!goes_live) return std::nullopt;

  AppSettings settings = load_or_create_app_settings(manager_.app_);
  const LanguagePlan plan =
      manager_.resolve_language_for_model(settings, model_id, caps.supports_streaming);
  if (!caps.supports_streaming)
    return begin_long_form(*loaded, std::move(settings), plan, model_id);
  return begin_streaming(*loaded, settings, plan, model_id);
}

std::optional<LiveStreamWorker::LiveMode> LiveStreamWorker::begin_long_form(
    const protocol::LoadedInfo& loaded, AppSettings settings, const LanguagePlan& plan,
    const std::string& model_id) {
  // Read once, so every chunk pass of this session names the same engine generation.
  const std::uint64_t generation = manager_.engine_->generation();
  NORU_INFO(kLiveTarget, "Live long-form chunking started (model '{}')", model_id);
  // Copied first because settings is moved into the pending plan within the call below, and the
  // order in which arguments are evaluated is not fixed.
  const VadBackend backend = settings.vad_backend;
  // Both callbacks run on the chunk thread and use this worker. That holds because run destroys
  // the mode, which joins the thread, before the worker itself goes away. The plan stays pending
  // until resolve_run_plan is given samples.
  auto session = LiveChunkedSession::start(
      manager_.threads_, manager_.clock_,
      chunking::LongFormChunker(manager_.chunk_detector_factory(backend)),
      PendingRunPlan{loaded, std::move(settings), plan},
      [this](const PendingRunPlan& pending, std::span<const float> samples) {
        return manager_.resolve_run_plan(pending.loaded, pending.settings, pending.plan, samples);
      },
      [this, generation, model_id](std::vector<float> chunk, const RunPlan& chunk_plan) {
        return manager_.run_single_pass(generation, std::move(chunk), chunk_plan, model_id);
      });
  if (!session) {
    NORU_ERROR(kLiveTarget, "Failed to start live chunk decoding: {}", session.error().message);
    return std::nullopt;
  }
  return LiveMode{std::move(*session)};
}

std::optional<LiveStreamWorker::LiveMode> LiveStreamWorker::begin_streaming(
    const protocol::LoadedInfo& loaded, const AppSettings& settings, const LanguagePlan& plan,
    const std::string& model_id) {
  // Prepared like a recording without audio, so no detection runs.
  RunPlan prepared = manager_.resolve_run_plan(loaded, settings, plan, {});
  LanguageEvidence language = language_evidence(prepared, settings.selected_language, std::nullopt);
  // The engine is asked for the language only when neither the plan nor the settings tell it.
  const bool want_language = std::holds_alternative<LanguageEvidence::Unknown>(language.value);
  // The log time starts at now, so the first pace line waits a full interval. The statistics are
  // shared because the update callback and the worker both write them.
  auto stats = std::make_shared<Guarded<LiveStreamStats>>(
      LiveStreamStats{.last_perf_log = manager_.clock_.now()});

  engine_supervisor::TranscriptionEngine& engine = *manager_.engine_;
  // fetch_add returns the old value, so a counter at 0 gives stream id 1.
  const std::uint64_t stream_id = manager_.stream_counter_.fetch_add(1) + 1;
  const std::uint64_t generation = engine.generation();
  // One stop flag held by both sides: the engine gets it with the start request, and the handle
  // raises it if the stream is dropped unfinished.
  auto abandoned = std::make_shared<engine_supervisor::StreamHandle>();
  StreamUpdateContext context{manager_.app_, std::move(language), settings.chinese_script, stats,
                              &manager_.clock_};
  auto begun = engine.stream_start(
      prepared.run_options, protocol::StreamOptions{}, abandoned,
      [context = std::move(context)](const StreamUpdateEvent& event) {
        on_stream_update(context, event);
      },
      stream_id, generation, 0);
  if (!begun) {
    const std::string& reason = begun.error().message;
    NORU_ERROR(kLiveTarget, "Failed to begin stream: {}", reason);
    // A failed start may mean the model is gone, so the manager is told before the dictation falls
    // back to batch.
    manager_.forget_lost_model(model_id, reason);
    return std::nullopt;
  }
  // Set only once the engine has accepted the stream. The chunked mode leaves it false, as it
  // emits no preview text.
  manager_.live_streaming_.store(true);
  NORU_INFO(kLiveTarget, "Live streaming transcription started (model '{}', backend '{}')",
            model_id, loaded.backend);
  return LiveMode{StreamSession{StreamHandle(engine, stream_id, generation, std::move(abandoned)),
                                model_id, want_language, std::move(stats), std::move(prepared)}};
}

bool LiveStreamWorker::handle(LiveMode& mode, LiveMessage message) {
  if (auto* audio = std::get_if<LiveMessage::Audio>(&message.value)) {
    // While a stop is requested, audio is dropped but the loop goes on, so the Finish or Cancel
    // queued behind it is still reached.
    if (!stop_requested_->load()) feed(mode, std::move(audio->samples));
    return true;
  }
  if (auto* finish = std::get_if<LiveMessage::Finish>(&message.value)) {
    // The reply is complete before it is sent, so whoever waits on Finish also waits for the last
    // decoding.
    LiveReply reply = std::visit(
        [&](auto& m) {
          if constexpr (std::is_same_v<std::decay_t<decltype(m)>, StreamSession>)
            return finish_streaming(m);
          else return finish_long_form(m, finish->total_samples);
        },
        mode);
    (void)finish->reply.send(std::move(reply));  // a dictation that is gone needs none
  }
  return false;  // Finish or Cancel: the loop ends, and an unfinished mode is dropped
}

void LiveStreamWorker::feed(LiveMode& mode, audio::PipelineSamples samples) {
  // The idle watcher must not unload the model during a long dictation.
  manager_.touch_activity();
  if (auto* long_form = std::get_if<LongForm>(&mode)) {
    (*long_form)->push(samples);
    return;
  }
  auto& stream = std::get<StreamSession>(mode);
  // The counts go in before the samples are handed over: their size has to be read before the
  // move, and an update they trigger then finds them already counted.
  stream.stats->with(
      [&](LiveStreamStats& stats) {
        ++stats.frames_fed;
        stats.samples_fed += samples.size();
      },
      kStatsPoisoned);
  stream.handle.feed(std::move(samples));
}

// Three outcomes: Decoded with text, Abort for a stopped or failed finalize, and NoResult when the
// model was lost or the text is blank. The pace line is logged in all three.
LiveReply LiveStreamWorker::finish_streaming(StreamSession& session) {
  auto final = session.handle.finalize(session.want_language);
  LiveReply reply{LiveReply::NoResult{}};
  std::size_t chars = 0;
  if (!final) {
    const Error& error = final.error();
    // The engine answers a stream it no longer has with an empty failure.
    const bool is_lost = error.kind != ErrorKind::Cancelled &&
                         (error.message.empty() || error.kind == ErrorKind::Unavailable);
    // Unavailable, or an empty message that is not a cancellation, counts as a lost model: it is
    // forgotten and batch takes over. A cancellation, or another failure that carries a message,
    // becomes Abort, so the recording is not transcribed a second time.
    if (is_lost) {
      NORU_ERROR(kLiveTarget,
                 "Live transcription could not be finalized; falling back to batch transcription");
      manager_.forget_lost_model(session.model_id, kFinalizeLost);
    } else {
      NORU_INFO(kLiveTarget, "Live transcription finalize stopped: {}", error.message);
      reply.value = LiveReply::Abort{error};
    }
  } else {
    session.stats->with(
        [&](LiveStreamStats& stats) {
          stats.compute_time += final->elapsed;
          copy_position(stats, final->update);
        },
        kStatsPoisoned);
    std::string& full = final->text.full;
    // Taken before the text is moved into the reply, since the closing log line still needs it.
    chars = full.size();
    // Text of nothing but white space counts as no text, so the reply stays NoResult.
    if (unicode::trim_white_space(full).empty()) {
      NORU_INFO(kLiveTarget, "Live transcription produced no text; retrying in batch");
    } else {
      reply.value = LiveReply::Decoded{
          FinishedStream{session.prepared, std::move(full), std::move(final->language)}};
    }
  }
  session.stats->with(
      [&](const LiveStreamStats& stats) {
        const StreamPace pace = stream_pace(stats);
        NORU_INFO(kManagerTarget,
                  "Live preview finalized in {:.2f}s model compute for {:.2f}s streamed audio "
                  "({:.2f}x real-time): {}, {} chars",
                  pace.compute, pace.streamed, pace.ratio, pace.position, chars);
      },
      kStatsPoisoned);
  return reply;
}

LiveReply LiveStreamWorker::finish_long_form(LongForm& session, std::uint64_t total_samples) {
  // Guards against a transcript with a gap: if the session saw 47,000 samples of a 48,000-sample
  // recording, batch does the whole of it. A failed session skips this check so that finish can
  // report its error, and a cancellation then ends as Abort instead of a batch run.
  if (!session->has_failed() && session->samples_seen() != total_samples) {
    NORU_DEBUG(kLiveTarget,
               "Live chunks saw {} of the recording's {} samples; transcribing it in batch",
               session->samples_seen(), total_samples);
    // Destroying the session stops its decoder and joins it, so no chunk pass is still running
    // when the reply goes out. The pointer is null afterwards, and handle ends the loop.
    session.reset();
    return LiveReply{LiveReply::NoResult{}};
  }
  auto done = session->finish();
  if (!done) {
    // Only a cancellation aborts the dictation; other chunk failures leave the recording to batch.
    if (done.error().kind == ErrorKind::Cancelled) return LiveReply{LiveReply::Abort{done.error()}};
    NORU_INFO(kLiveTarget, "Live chunks failed ({}); transcribing in batch", done.error().message);
    return LiveReply{LiveReply::NoResult{}};
  }
  if (const std::uint64_t early = session->chunks_decoded_while_recording(); early > 0)
    NORU_INFO(kLiveTarget, "{} of {} chunks were decoded while recording", early,
              done->transcripts.size());
  MergedTranscript merged = merge_pass_transcripts(done->transcripts);
  return LiveReply{LiveReply::Decoded{
      FinishedStream{std::move(done->plan), std::move(merged.text), std::move(merged.language)}}};
}

}  // namespace transcription

// ---- The manager's side ----

void TranscriptionManager::start_stream() {
  // An early refusal for the plain case. It does not reserve anything; the exchange below does.
  if (live_tap_->active.load() || live_session_.load() != 0) {
    NORU_WARN(kManagerTarget, "start_stream called while a stream worker is already active");
    return;
  }
  const std::uint64_t id = next_live_session_.fetch_add(1);
  std::uint64_t expected = 0;
  // Two callers can both pass the check above, but only one can swap 0 for its id. Zero stands for
  // no session, so the ids handed out must not be zero.
  if (!live_session_.compare_exchange_strong(expected, id)) {
    NORU_WARN(kManagerTarget, "start_stream lost a race with another stream worker");
    return;
  }
  auto [sender, receiver] = make_channel<LiveMessage>();
  auto stop_requested = std::make_shared<std::atomic<bool>>(false);
  // Opened before the thread exists, so audio captured while it starts and while the model loads
  // waits in the channel.
  live_tap_->open(LiveSessionDoor{std::move(sender), stop_requested});
  live_streaming_.store(false);

  auto ends = std::make_shared<Receiver<LiveMessage>>(std::move(receiver));
  // Declared outside the locked section, so the old thread object is destroyed after the slot's
  // lock has been released.
  Thread previous;  // the last session's worker, already past its end
  Status started = stream_worker_.with(
      [&](Thread& slot) -> Status {
        previous = std::move(slot);
        slot = NORU_TRY(start_thread(
            threads_, "live-stream", [this, ends, stop_requested, id](std::stop_token) {
              transcription::LiveStreamWorker(*this, stop_requested, id).run(std::move(*ends));
            }));
        return {};
      },
      kWorkerSlotPoisoned);
  if (!started) {
    NORU_ERROR(kLiveTarget, "Failed to start the live stream worker: {}", started.error().message);
    // The tap is closed before the id returns to 0. In the other order a new session could claim
    // the id and open its door, only to have it closed here.
    live_tap_->close();
    live_session_.store(0);
  }
}

void TranscriptionManager::stop_stream_worker() {
  // The tap's door is the worker's last sender: closing it ends a session still open.
  live_tap_->close();
  // The thread is moved out under the lock and joined after it is released, so nobody needing the
  // slot waits for the worker to finish.
  Thread worker =
      stream_worker_.with([](Thread& slot) { return std::move(slot); }, OnPoison::recover());
  // If no session ever ran, the slot held an empty thread and there is nothing to join.
  if (worker.joinable()) worker.join();
}

}  // namespace noru
