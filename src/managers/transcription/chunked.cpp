/*
 * Drives a long recording through the engine one chunk at a time. Pushed samples go to the
 * chunker, and each chunk it cuts is decoded before the push returns. The first chunk settles a
 * pending plan, which all later passes reuse. The first error is kept and turns later pushes and
 * passes into no-ops, until finishing hands it out in place of the transcripts.
 */
#include "managers/transcription/chunked.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/log/log.h"

namespace noru::transcription {

ChunkPasses::ChunkPasses(const Clock& clock, RunPlanState plan, PlanResolver resolve,
                         ChunkPass pass)
    : clock_(clock), plan_(std::move(plan)), resolve_(std::move(resolve)), pass_(std::move(pass)) {}

const RunPlan& ChunkPasses::resolved_plan(std::span<const float> samples) {
  if (const auto* pending = std::get_if<PendingRunPlan>(&plan_)) {
    RunPlan resolved = resolve_(*pending, samples);
    // Replacing the pending state means the resolver runs at most once; `pending` points into the
    // old state and is dead from here on.
    plan_ = std::move(resolved);
  }
  return std::get<RunPlan>(plan_);
}

void ChunkPasses::decode(std::vector<float> chunk) {
  if (!is_running()) return;
  // Measured now because the chunk is moved into the pass below.
  const double audio_seconds =
      static_cast<double>(chunk.size()) / static_cast<double>(chunking::kSampleRate);
  const RunPlan& plan = resolved_plan(chunk);
  // Started after the plan is settled, so language detection does not count as decoding time.
  const Clock::time_point began = clock_.now();
  auto transcript = pass_(std::move(chunk), plan);
  if (!transcript) {
    NORU_INFO(kChunkedLogTarget, "Chunk decoding stopped: {}", transcript.error().message);
    stopped_ = std::move(transcript.error());
    return;
  }
  transcripts_.push_back(std::move(*transcript));
  // The floor of one microsecond keeps the speed below from dividing by zero. As an example, 30 s
  // of audio in 1.5 s is logged as 20x.
  const double elapsed =
      std::max(std::chrono::duration<double>(clock_.now() - began).count(), 0.000001);
  NORU_INFO(kChunkedLogTarget,
            "Decoded long-form chunk {} ({:.1f}s of audio) in {:.2f}s ({:.0f}x real time)",
            transcripts_.size(), audio_seconds, elapsed, audio_seconds / elapsed);
}

Result<ChunkedOutput> ChunkPasses::take(std::uint64_t total_samples) && {
  if (!is_running()) return tl::unexpected(std::move(*stopped_));
  if (transcripts_.size() > 1)
    NORU_INFO(kChunkedLogTarget, "Decoded {:.1f}s of audio in {} chunks",
              static_cast<double>(total_samples) / static_cast<double>(chunking::kSampleRate),
              transcripts_.size());
  // If no chunk was ever decoded, a pending plan is settled here on an empty span, so the output
  // has a plan even for an empty recording.
  RunPlan plan = resolved_plan({});
  return ChunkedOutput{std::move(transcripts_), std::move(plan)};
}

ChunkedTranscription::ChunkedTranscription(const Clock& clock, chunking::LongFormChunker chunker,
                                           RunPlanState plan, PlanResolver resolve, ChunkPass pass)
    : chunker_(std::move(chunker)),
      passes_(clock, std::move(plan), std::move(resolve), std::move(pass)) {}

void ChunkedTranscription::push(std::span<const float> samples) {
  if (!passes_.is_running()) return;
  chunker_.push_samples(samples);
  transcribe(chunker_.cut_while_streaming());
}

void ChunkedTranscription::transcribe(std::vector<std::vector<float>> chunks) {
  for (std::vector<float>& chunk : chunks) passes_.decode(std::move(chunk));
}

Result<ChunkedOutput> ChunkedTranscription::finish() && {
  // The audio still held by the chunker is decoded first, and an error in these last passes is
  // returned by `take` like any earlier one.
  if (passes_.is_running()) transcribe(chunker_.cut_remaining());
  return std::move(passes_).take(chunker_.total());
}

}  // namespace noru::transcription
