/*
 * Turns a history entry's stored recording into new text on the calling thread.
 * run_transcription_job loads the samples, prepares a plan, feeds blocks to the chunker and hands
 * the cut chunks to ChunkedJob, which gathers their transcripts in audio order. The texts are then
 * finished one by one, joined as paragraphs, offered to post-processing and written to the entry
 * in one last call, so a cancel or failure before that call leaves the entry as it was. The cancel
 * flag is polled between steps and is not handed to a running pass.
 */
#include "managers/transcription_jobs/transcription_job.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "audio_toolkit/audio/wav_header.h"
#include "audio_toolkit/chunking/chunker.h"
#include "audio_toolkit/text/transcript_finishing.h"
#include "core/format/format.h"
#include "core/log/log.h"
#include "core/unicode/unicode.h"
#include "managers/history/history_manager.h"
#include "managers/transcription/batch.h"
#include "managers/transcription/transcription_manager.h"
#include "typed_export/typed_events.h"

namespace noru {
namespace {

namespace protocol = engine_supervisor::protocol;

constexpr double kJobSampleRate = audio::kPipelineRate;

// The recording as the program wrote it: 16-bit samples over 32,767, whatever rate or channel
// count the header states.
Result<audio::PipelineSamples> load_recording(const HistoryManager& history,
                                              std::string_view file_name) {
  // The lambda lets every step return early while one place below adds the common prefix and keeps
  // the error's kind.
  auto loaded = [&]() -> Result<audio::PipelineSamples> {
    // Only a plain name is joined: the database must not point the job outside the folder.
    if (!is_plain_file_name(file_name)) return fail(ErrorKind::InvalidInput, "Invalid file path");
    WavFile file = NORU_TRY(open_wav_file(history.recordings_dir() / file_name));
    // The header must be read before the samples: the sample reader gets only the open file and a
    // byte count, so it goes on from where the header left off.
    const WavHeader header = NORU_TRY(read_wav_header(file.get()));
    // The reader below takes two bytes as one integer sample, so float or 24-bit data would come
    // out as noise.
    if (header.format.sample_format != WavSampleFormat::Int || header.format.bits_per_sample != 16)
      return fail(ErrorKind::InvalidInput, "the recording is not 16-bit PCM");
    return read_pcm16_samples(file.get(), header.data_bytes);
  }();
  if (!loaded) return fail(loaded.error().kind, "Failed to load audio: {}", loaded.error().message);
  // Beyond the clearer message, this keeps the job's total above zero, which report_progress
  // divides by.
  if (loaded->empty()) return fail(ErrorKind::InvalidInput, "Recording has no audio samples");
  return loaded;
}

// A chunk's pass that failed, as the job reports it.
Error chunk_failure(const Error& error) {
  // A cancellation keeps its kind so that callers can tell it apart; other kinds all become
  // Unavailable, with only their message kept.
  if (error.kind == ErrorKind::Cancelled) return Error{ErrorKind::Cancelled, error.message};
  return Error{ErrorKind::Unavailable,
               fmt::format("kelvano-binding transcription failed: {}", error.message)};
}

bool has_visible_text(std::string_view text) { return !unicode::trim_white_space(text).empty(); }

// Everything one job keeps while its chunks are transcribed.
class ChunkedJob {
 public:
  // Apart from the two numbers, the job keeps references, so the arguments must outlive it.
  // `total` is the recording's sample count and must not be zero.
  ChunkedJob(const shell::AppHandle& app, std::int64_t entry_id, const std::atomic<bool>& cancel,
             const JobSeams& seams, TranscriptionManager& manager, const PreparedRun& prepared,
             std::size_t total)
      : app_(app),
        entry_id_(entry_id),
        cancel_(cancel),
        seams_(seams),
        manager_(manager),
        prepared_(prepared),
        total_(total) {}

  // The pass of one chunk, tried again while it comes back cancelled; false when the cancel
  // flag stopped the job.
  Result<bool> transcribe(const std::vector<float>& chunk) {
    // With two retries a chunk gets at most three passes (attempts 0, 1 and 2). A third
    // cancellation is returned as an error, not as the false that means the job's own flag was
    // set.
    for (int attempt = 0;; ++attempt) {
      // Checked before each attempt, since the dictation that cancelled the last pass may still be
      // running.
      if (!wait_while_dictating(app_, cancel_, seams_)) return false;
      // Read per attempt: a dictation's cancellation moves it on, and only the pass it caught
      // is to count as cancelled.
      const std::uint64_t generation = manager_.engine().generation();
      auto transcript =
          manager_.run_single_pass(generation, chunk, prepared_.plan, prepared_.model_id);
      if (transcript) {
        // Text and sample count grow only after a successful pass, so a retried chunk is never
        // counted twice.
        transcripts_.push_back(std::move(*transcript));
        transcribed_ += chunk.size();
        report_progress();
        return true;
      }
      if (transcript.error().kind == ErrorKind::Cancelled && attempt < CANCELLED_CHUNK_RETRIES) {
        NORU_WARN(kTranscriptionJobTarget, "A background chunk was cancelled; trying it again");
        continue;
      }
      return tl::unexpected(chunk_failure(transcript.error()));
    }
  }

  const std::vector<protocol::Transcript>& transcripts() const { return transcripts_; }

 private:
  void report_progress() {
    if (cancel_.load()) return;
    // Multiplied before dividing to keep the fraction: 480,000 of 1,440,000 samples gives 33. The
    // cap holds the value at 100 if the chunks add up to more than the recording.
    const auto percent =
        static_cast<std::uint8_t>(std::min<std::uint64_t>(transcribed_ * 100 / total_, 100));
    // Short chunks in a long recording often leave the whole percent unchanged, and then no event
    // is sent. As the field starts at 0, a 0 percent event is never sent either.
    if (percent == last_percent_) return;
    last_percent_ = percent;
    emit_transcription_job(app_, entry_id_, {TranscriptionJobStatus::Running{percent}});
  }

  const shell::AppHandle& app_;
  const std::int64_t entry_id_;
  const std::atomic<bool>& cancel_;
  const JobSeams& seams_;
  TranscriptionManager& manager_;
  const PreparedRun& prepared_;
  const std::uint64_t total_;
  std::vector<protocol::Transcript> transcripts_;
  std::uint64_t transcribed_ = 0;
  std::uint8_t last_percent_ = 0;
};

}  // namespace

// The last parameter is ignored: even a requested post-processing is answered with no failure and
// no processed text.
PostProcessOutput post_process_not_requested(const shell::AppHandle&, std::string text, bool) {
  return PostProcessOutput{std::move(text), std::nullopt, std::nullopt, false};
}

void emit_transcription_job(const shell::AppHandle& app, std::int64_t entry_id,
                            TranscriptionJobStatus status) {
  const TranscriptionJob job{entry_id, std::move(status)};
  if (auto sent = emit_typed(app, job); !sent)
    NORU_ERROR(kTranscriptionJobsTarget, "Failed to emit transcription job event: {}",
               sent.error().message);
}

Error history_entry_not_found(std::int64_t entry_id) {
  return Error{ErrorKind::NotFound, fmt::format("History entry {} not found", entry_id)};
}

bool wait_while_dictating(const shell::AppHandle& app, const std::atomic<bool>& cancel,
                          const JobSeams& seams) {
  if (cancel.load()) return false;
  // With no `is_dictating` set the loop ends at once. Otherwise the flag is read again after each
  // sleep, so a cancel during a dictation is noticed after about one poll interval.
  while (seams.is_dictating && seams.is_dictating(app)) {
    (void)app.clock().sleep_for(ENGINE_WAIT_POLL, std::stop_token());
    if (cancel.load()) return false;
  }
  return true;
}

Result<TranscriptionJobOutcome> run_transcription_job(const shell::AppHandle& app,
                                                      std::int64_t entry_id,
                                                      const std::atomic<bool>& cancel,
                                                      const JobSeams& seams) {
  const HistoryManager& history = app.state<HistoryManager>();
  TranscriptionManager& manager = app.state<TranscriptionManager>();

  // The entry is read once, up front: its file name and post-processing wish are used as they
  // stood when the job began.
  const std::optional<HistoryEntry> entry = NORU_TRY(history.get_entry_by_id(entry_id));
  if (!entry) return tl::unexpected(history_entry_not_found(entry_id));
  const audio::PipelineSamples samples = NORU_TRY(load_recording(history, entry->file_name));

  // Started after loading, so the logged time covers model preparation and waits behind dictations
  // but not reading the file.
  const Clock::time_point started = app.clock().now();
  manager.touch_activity();
  (void)manager.initiate_model_load(false);
  // An error here ends the job, whereas the result of starting the model load is dropped.
  const PreparedRun prepared = NORU_TRY(manager.prepare_transcription(samples));

  // Every recording is cut at pauses, whatever the dictation's chunking settings say.
  chunking::LongFormChunker chunker(manager.chunk_detector_factory(prepared.settings.vad_backend));
  ChunkedJob job(app, entry_id, cancel, seams, manager, prepared, samples.size());
  std::size_t pushed = 0;
  // A recording of 1,600,000 samples takes three rounds: 960,000 pushed, then 640,000, then a last
  // one that only takes what the chunker still holds.
  for (bool finished = false; !finished;) {
    // Waiting here as well as in transcribe keeps the cutting behind a dictation too, and lets a
    // cancel stop rounds that yield no chunk.
    if (!wait_while_dictating(app, cancel, seams)) return TranscriptionJobOutcome::Cancelled;
    std::vector<std::vector<float>> chunks;
    if (pushed < samples.size()) {
      const std::size_t block = std::min(JOB_BLOCK_SAMPLES, samples.size() - pushed);
      chunker.push_samples(std::span<const float>(samples).subspan(pushed, block));
      pushed += block;
      chunks = chunker.cut_while_streaming();
    } else {
      chunks = chunker.cut_remaining();
      // Ends the loop only after the chunks just cut have been transcribed below.
      finished = true;
    }
    for (const std::vector<float>& chunk : chunks) {
      if (!NORU_TRY(job.transcribe(chunk))) return TranscriptionJobOutcome::Cancelled;
    }
  }
  const auto& transcripts = job.transcripts();
  NORU_DEBUG(kTranscriptionJobTarget, "Transcribed {} chunks in the background",
             transcripts.size());

  const RunPlan& plan = prepared.plan;
  // The reported language comes from all transcripts merged, including those whose text is dropped
  // below.
  const LanguageOutcome language{
      plan.language_source, reported_language(plan, merge_pass_transcripts(transcripts).language)};

  std::vector<std::string> texts;
  for (const protocol::Transcript& transcript : transcripts) {
    // Evidence is taken per chunk, so each paragraph is finished by its own detected language
    // rather than the merged one.
    const LanguageEvidence evidence =
        language_evidence(plan, prepared.settings.selected_language, transcript.language);
    std::string text = finish_transcript_text(transcript.text, prepared.settings,
                                              !plan.run_options.vocabulary.empty(), evidence,
                                              plan.candidate_languages);
    // Finishing can leave nothing of a chunk; dropping it here avoids empty paragraphs between the
    // others.
    if (has_visible_text(text)) texts.push_back(std::move(text));
  }

  const double audio_seconds = static_cast<double>(samples.size()) / kJobSampleRate;
  const double elapsed = std::chrono::duration<double>(app.clock().now() - started).count();
  // 90 s of audio in 30 s logs as 3.0x; a clock that has not moved logs 0.0 instead of dividing by
  // zero.
  NORU_INFO(kTranscriptionJobTarget,
            "Background transcription of {}s of audio in {} paragraphs took {}s ({}x real time)",
            format::fixed(audio_seconds, 1), texts.size(), format::fixed(elapsed, 1),
            format::fixed(elapsed > 0 ? audio_seconds / elapsed : 0.0, 1));

  std::string joined;
  for (const std::string& text : texts) {
    if (!joined.empty()) joined += "\n\n";
    joined += text;
  }
  // Judged on the finished texts, so a recording whose chunks all came out blank fails and the
  // entry keeps its old text.
  if (joined.empty()) return fail(ErrorKind::InvalidInput, "Recording contains no speech");
  if (cancel.load()) return TranscriptionJobOutcome::Cancelled;

  // The conditional makes a temporary function object, which the const reference keeps alive to
  // the end of the job.
  const PostProcess& post_process =
      seams.post_process ? seams.post_process : PostProcess(&post_process_not_requested);
  // `joined` is passed as a copy because it is still needed for the update.
  PostProcessOutput post = post_process(app, joined, entry->post_process_requested);
  // Last look at the flag: a cancel that comes later no longer stops the update.
  if (cancel.load()) return TranscriptionJobOutcome::Cancelled;

  // The joined text is what is stored; the post-processing's own text goes with it.
  NORU_TRY(history.update_transcription(entry_id, std::move(joined),
                                        std::move(post.post_processed_text),
                                        std::move(post.post_process_prompt), language));
  return post.post_process_failed ? TranscriptionJobOutcome::PostProcessFailed
                                  : TranscriptionJobOutcome::Completed;
}

}  // namespace noru
