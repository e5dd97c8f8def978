#include "actions/dictation_events.h"

namespace noru {

void emit_transcription_complete(const shell::AppHandle&, TranscriptionOutcome, std::uint64_t,
                                 Clock::time_point) {}
void emit_stream_phase(const shell::AppHandle&, bool) {}
void emit_recording_ready(const shell::AppHandle&) {}

}  // namespace noru
