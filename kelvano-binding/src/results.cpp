/*
 * Turns the state of an engine session into the binding's own result structs and closes streams.
 * Both readers follow one pattern: init a C record, let the engine fill it, then build the
 * matching struct, passing text through engine_text or optional_text. The readers take no lock
 * here, while end_stream does its work inside the model's lock because it also changes the stream
 * mark kept in ModelState.
 */
#include <utility>

#include "kelvano_binding/run.h"

namespace kelvano_binding {
namespace {

// Zero and negative counts become 0. Without the check, -1 cast to std::size_t would be a huge
// number and the reserve calls and loops would run on it.
std::size_t count_of(std::int32_t n) { return n < 1 ? 0 : static_cast<std::size_t>(n); }

// Codes 0 to 4 map straight onto the enum; a code outside that range, such as 7 or -1, becomes
// None instead of an enum value with no name.
TimestampKind timestamp_kind_of(std::int32_t code) {
  return code >= 0 && code <= 4 ? static_cast<TimestampKind>(code) : TimestampKind::None;
}

}  // namespace

Transcript read_transcript(const kelvano_session* session) {
  Transcript t;
  const auto n_segments = count_of(kelvano_n_segments(session));
  const auto n_words = count_of(kelvano_n_words(session));
  const auto n_tokens = count_of(kelvano_n_tokens(session));
  const auto n_speaker_segments = count_of(kelvano_n_speaker_segments(session));
  t.text = engine_text(kelvano_full_text(session));
  t.raw_text = engine_text(kelvano_raw_text(session));
  t.language = optional_text(kelvano_detected_language(session));
  t.timestamp_kind = timestamp_kind_of(kelvano_returned_timestamp_kind(session));

  t.segments.reserve(n_segments);
  for (std::size_t i = 0; i < n_segments; ++i) {
    kelvano_segment s;
    // The record is declared without a value, so init has to come before the getter, on each pass
    // of the loop.
    kelvano_segment_init(&s);
    (void)kelvano_get_segment(session, static_cast<std::int32_t>(i), &s);
    t.segments.push_back(Segment{s.t0_ms, s.t1_ms, s.first_word, s.n_words, s.first_token,
                                 s.n_tokens, engine_text(s.text), s.speaker_id});
  }
  t.speaker_segments.reserve(n_speaker_segments);
  for (std::size_t i = 0; i < n_speaker_segments; ++i) {
    kelvano_speaker_segment s;
    kelvano_speaker_segment_init(&s);
    (void)kelvano_get_speaker_segment(session, static_cast<std::int32_t>(i), &s);
    t.speaker_segments.push_back(SpeakerSegment{s.t0_ms, s.t1_ms, s.speaker_id, s.p});
  }
  t.words.reserve(n_words);
  for (std::size_t i = 0; i < n_words; ++i) {
    kelvano_word w;
    kelvano_word_init(&w);
    (void)kelvano_get_word(session, static_cast<std::int32_t>(i), &w);
    t.words.push_back(
        Word{w.t0_ms, w.t1_ms, w.seg_index, w.first_token, w.n_tokens, engine_text(w.text)});
  }
  t.tokens.reserve(n_tokens);
  for (std::size_t i = 0; i < n_tokens; ++i) {
    kelvano_token k;
    kelvano_token_init(&k);
    (void)kelvano_get_token(session, static_cast<std::int32_t>(i), &k);
    t.tokens.push_back(
        Token{k.id, k.p, k.t0_ms, k.t1_ms, k.seg_index, k.word_index, engine_text(k.text)});
  }
  kelvano_timings timings;
  kelvano_timings_init(&timings);
  (void)kelvano_get_timings(session, &timings);
  t.timings = Timings{timings.load_ms, timings.mel_ms, timings.encode_ms, timings.decode_ms};
  return t;
}

StreamText read_stream_text(const kelvano_session* session) {
  kelvano_stream_text text;
  kelvano_stream_text_init(&text);
  (void)kelvano_stream_get_text(session, &text);
  return StreamText{engine_text(text.full), engine_text(text.committed),
                    engine_text(text.tentative)};
}

void end_stream(EngineStream& stream) {
  // The mark is taken exactly once: a second call on the same stream sees false and so can't clear
  // stream_active for a stream that started in between.
  const bool owns_mark = std::exchange(stream.owns_mark, false);
  // Reset and clearing the mark share one lock, so another holder of the lock can't find the model
  // free while the old stream is still being reset.
  stream.model.with_lock([&](ModelState& state) {
    (void)kelvano_stream_reset(stream.session);
    if (owns_mark) state.stream_active = false;
  });
}

}  // namespace kelvano_binding
