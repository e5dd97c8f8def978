#pragma once
// A long recording transcribed chunk by chunk: audio goes into a chunker, every finished chunk
// gets one engine pass at once, and the transcripts are kept in order. One pass failing or
// being cancelled stops the whole transcription. Belongs to the thread that drives it.

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "audio_toolkit/chunking/chunker.h"
#include "core/clock/clock.h"
#include "kelvano_binding/records.h"
#include "managers/transcription/transcription_error.h"

namespace noru::transcription {

inline constexpr std::string_view kChunkedLogTarget =
    "noru_app_lib::managers::transcription::chunked";

// One engine pass over one chunk. The caller binds what every pass carries: the run options,
// the model id and the cancel generation read when the transcription began, so that a
// cancellation answers `Cancelled` on the next pass.
using ChunkPass = std::function<tl::expected<kelvano_binding::Transcript, TranscriptionError>(
    std::vector<float> chunk)>;

class ChunkedTranscription {
 public:
  ChunkedTranscription(const Clock& clock, chunking::LongFormChunker chunker, ChunkPass pass);

  // Dropped once the transcription has stopped.
  void push(std::span<const float> samples);
  // The transcripts in order, or the error that stopped the transcription (the transcripts
  // already made are dropped then).
  tl::expected<std::vector<kelvano_binding::Transcript>, TranscriptionError> finish() &&;

 private:
  void transcribe(std::vector<std::vector<float>> chunks);
  bool is_running() const { return !stopped_.has_value(); }

  const Clock& clock_;
  chunking::LongFormChunker chunker_;
  std::vector<kelvano_binding::Transcript> transcripts_;
  std::optional<TranscriptionError> stopped_;
  ChunkPass pass_;
};

}  // namespace noru::transcription
