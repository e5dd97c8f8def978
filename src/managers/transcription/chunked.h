#pragma once
// A long recording transcribed chunk by chunk: audio goes into a chunker, every finished chunk
// gets one engine pass at once, and the transcripts are kept in order. One pass failing or
// being cancelled stops the whole transcription. Belongs to the thread that drives it.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "audio_toolkit/chunking/chunker.h"
#include "audio_toolkit/text/language_policy.h"
#include "core/clock/clock.h"
#include "core/error/error.h"
#include "engine_supervisor/protocol/records.h"
#include "managers/transcription/run_plan.h"
#include "settings/settings.h"

namespace noru::transcription {

inline constexpr std::string_view kChunkedLogTarget =
    "noru_app_lib::managers::transcription::chunked";

using engine_supervisor::protocol::LoadedInfo;
using engine_supervisor::protocol::Transcript;

// What a run plan is settled from once the first chunk's speech is there.
struct PendingRunPlan {
  LoadedInfo loaded;
  AppSettings settings;
  LanguagePlan plan;
};
using RunPlanState = std::variant<RunPlan, PendingRunPlan>;
// Settles a pending plan from `samples` (detecting the language on them when it asks to).
using PlanResolver = std::function<RunPlan(const PendingRunPlan&, std::span<const float> samples)>;

// One engine pass over one chunk with the recording's plan. The caller binds what every pass
// carries besides: the model id and the cancel generation read when the transcription began,
// so that a cancellation answers `Cancelled` on the next pass.
using ChunkPass = std::function<Result<Transcript>(std::vector<float> chunk, const RunPlan& plan)>;

struct ChunkedOutput {
  std::vector<Transcript> transcripts;  // in order
  RunPlan plan;
};

// The passes of a chunked transcription, one chunk after the other: the plan is settled on the
// first chunk, and the first pass that fails stops the rest. One thread at a time.
class ChunkPasses {
 public:
  // `resolve` is needed only when `plan` is pending.
  ChunkPasses(const Clock& clock, RunPlanState plan, PlanResolver resolve, ChunkPass pass);

  // One pass over `chunk`; dropped once the passes have stopped.
  void decode(std::vector<float> chunk);
  bool is_running() const { return !stopped_.has_value(); }
  std::size_t decoded() const { return transcripts_.size(); }
  // The transcripts in order with their plan, or the error that stopped them (the transcripts
  // already made are dropped then). `total_samples` is what the chunks held, for the log.
  Result<ChunkedOutput> take(std::uint64_t total_samples) &&;

 private:
  const RunPlan& resolved_plan(std::span<const float> samples);

  const Clock& clock_;
  RunPlanState plan_;
  PlanResolver resolve_;
  std::vector<Transcript> transcripts_;
  std::optional<Error> stopped_;
  ChunkPass pass_;
};

class ChunkedTranscription {
 public:
  // `resolve` is needed only when `plan` is pending.
  ChunkedTranscription(const Clock& clock, chunking::LongFormChunker chunker, RunPlanState plan,
                       PlanResolver resolve, ChunkPass pass);

  // Dropped once the transcription has stopped.
  void push(std::span<const float> samples);
  // The transcripts in order with the plan they ran with, or the error that stopped the
  // transcription (the transcripts already made are dropped then).
  Result<ChunkedOutput> finish() &&;

 private:
  void transcribe(std::vector<std::vector<float>> chunks);

  chunking::LongFormChunker chunker_;
  ChunkPasses passes_;
};

}  // namespace noru::transcription
