/*
 * Maps each protocol record to a constexpr table that binds member names to member pointers, so
 * reading, writing and printing all work from one list. A describe overload is chosen by the
 * pointer type of its argument, which is unnamed and never read. Plain structs use record; the sum
 * types use tagged, which pairs a variant with its names and one shape per alternative, and those
 * alternatives have tables of their own. The using-declarations at the end take in only the
 * overloads declared above them, so a new table must stand before them to be found from those
 * namespaces.
 */
#pragma once
// Private to the protocol: the field table of every record, which drives its JSON reader and
// writer (codec.h) and its text form (text_forms.h).

#include <string>
#include <string_view>

#include "core/format/record.h"
#include "engine_supervisor/protocol/records.h"

namespace noru::engine_supervisor::protocol {

using format::field;
using format::record;
using format::Shape;

// NOTE: a text the engine recognised shows only whether there was any.
inline void show_recognised(std::string& out, const std::string& text) {
  // The quotes are part of the output: an empty text prints as two quotes, and one of any length
  // prints the same fixed word, so not even its length shows.
  out += text.empty() ? std::string_view("\"\"") : std::string_view("\"[REDACTED]\"");
}

// A float that may travel as null (the writer's form of NaN and the infinities): null reads
// back as NaN.
Status read_nullable_f32(json::Source& in, float& out);
// Paths need their own pair of functions because the native form of std::filesystem::path differs
// by platform (wide characters on Windows, bytes on Linux), while JSON carries UTF-8 text.
Status read_path(json::Source& in, std::filesystem::path& out);
void write_path(json::Sink& out, const std::filesystem::path& path);
Status read_index(json::Source& in, std::uint64_t& out);  // "usize"

// The enumerator's number is the index, so the name table must follow the order of the enumerators
// and the value must be one of them. The same holds for the overload below.
constexpr std::string_view debug_name(DeviceType value) {
  return kDeviceTypeNames[static_cast<std::size_t>(value)];
}
constexpr std::string_view debug_name(TimestampKind value) {
  return kTimestampKindNames[static_cast<std::size_t>(value)];
}

// ---- Request options ----

constexpr auto describe(const WhisperRunOptions*) {
  using W = WhisperRunOptions;
  // These strings are the member names on the wire, shared by application and worker: renaming one
  // changes the protocol even if the C++ member keeps its name. Their order here is the order of
  // writing; reading takes members in any order.
  return record("WhisperRunOptions", field("initial_prompt", &W::initial_prompt),
                field("condition_on_prev_tokens", &W::condition_on_prev_tokens),
                field("temperature", &W::temperature),
                field("temperature_inc", &W::temperature_inc),
                field("compression_ratio_thold", &W::compression_ratio_thold),
                field("logprob_thold", &W::logprob_thold),
                field("no_speech_thold", &W::no_speech_thold),
                field("max_prev_context_tokens", &W::max_prev_context_tokens),
                field("seed", &W::seed), field("max_initial_timestamp", &W::max_initial_timestamp))
      .all_default();
}
// One alternative, so one shape. Names, shapes and the alternatives of the variant are matched by
// position, so another family needs an entry in each, at the same place.
constexpr auto describe(const RunFamilyOptions*) {
  return format::tagged("RunFamilyOptions", &RunFamilyOptions::value, kRunFamilyNames,
                        std::array{Shape::Newtype});
}
constexpr auto describe(const RunOptions*) {
  using R = RunOptions;
  // Both Run and StreamBegin embed this record, so a member added here enters both requests.
  // all_default lets each member be absent.
  return record("RunOptions", field("task", &R::task), field("timestamps", &R::timestamps),
                field("pnc", &R::pnc), field("itn", &R::itn), field("diarize", &R::diarize),
                field("language", &R::language), field("target_language", &R::target_language),
                field("keep_special_tags", &R::keep_special_tags),
                field("spec_k_drafts", &R::spec_k_drafts), field("family", &R::family),
                field("vocabulary", &R::vocabulary), field("prompt", &R::prompt),
                field("prefix", &R::prefix))
      .all_default();
}

// A single member, yet no as_newtype: the value stays an object with its member name, unlike
// DeviceSelector::Key below.
constexpr auto describe(const ParakeetStreamOptions*) {
  return record("ParakeetStreamOptions",
                field("att_context_right", &ParakeetStreamOptions::att_context_right))
      .all_default();
}
constexpr auto describe(const ParakeetBufferedStreamOptions*) {
  using P = ParakeetBufferedStreamOptions;
  return record("ParakeetBufferedStreamOptions", field("left_ms", &P::left_ms),
                field("chunk_ms", &P::chunk_ms), field("right_ms", &P::right_ms))
      .all_default();
}
constexpr auto describe(const MoonshineStreamingOptions*) {
  return record("MoonshineStreamingOptions",
                field("min_decode_interval_ms", &MoonshineStreamingOptions::min_decode_interval_ms))
      .all_default();
}
constexpr auto describe(const VoxtralRealtimeStreamOptions*) {
  using V = VoxtralRealtimeStreamOptions;
  return record("VoxtralRealtimeStreamOptions", field("num_delay_tokens", &V::num_delay_tokens),
                field("min_decode_interval_ms", &V::min_decode_interval_ms))
      .all_default();
}
constexpr auto describe(const StreamFamilyOptions*) {
  // The four shapes are alike, so a wrong order among them would not show; it is the order of
  // kStreamFamilyNames that must match the variant, or options would travel under another family's
  // name.
  return format::tagged("StreamFamilyOptions", &StreamFamilyOptions::value, kStreamFamilyNames,
                        std::array{Shape::Newtype, Shape::Newtype, Shape::Newtype, Shape::Newtype});
}
constexpr auto describe(const StreamOptions*) {
  using S = StreamOptions;
  return record("StreamOptions", field("commit_policy", &S::commit_policy),
                field("stable_prefix_agreement_n", &S::stable_prefix_agreement_n),
                field("family", &S::family))
      .all_default();
}

// The struct only wraps one value. as_newtype makes that value itself the variant's data, in step
// with Shape::Newtype in the DeviceSelector table.
constexpr auto describe(const DeviceSelector::Key*) {
  return record("Key", field("key", &DeviceSelector::Key::key)).as_newtype();
}
constexpr auto describe(const DeviceSelector::Index*) {
  return record("Index", field("index", &DeviceSelector::Index::index).read_by(read_index))
      .as_newtype();
}
constexpr auto describe(const DeviceSelector*) {
  // The first alternative has no data and therefore no table here; it travels as a bare string,
  // while the other two become one-member objects.
  return format::tagged("DeviceSelector", &DeviceSelector::value, kDeviceSelectorNames,
                        std::array{Shape::Unit, Shape::Newtype, Shape::Newtype});
}

// ---- Requests ----

constexpr auto describe(const request::Hello*) {
  return record("Hello", field("list_devices", &request::Hello::list_devices));
}
constexpr auto describe(const request::Load*) {
  using L = request::Load;
  // Load is the one request whose writing can fail, because a path may hold bytes that are not
  // valid UTF-8. Both hooks belong together: what write_path produces, read_path must accept.
  return record("Load", field("path", &L::path).read_by(read_path).written_by(write_path),
                field("backend", &L::backend), field("device", &L::device));
}
// The JSON of a Run holds its options alone and no audio.
constexpr auto describe(const request::Run*) {
  return record("Run", field("options", &request::Run::options));
}
constexpr auto describe(const request::StreamBegin*) {
  return record("StreamBegin", field("run", &request::StreamBegin::run),
                field("stream", &request::StreamBegin::stream));
}
constexpr auto describe(const request::Finalize*) {
  return record("Finalize", field("want_language", &request::Finalize::want_language));
}
constexpr auto describe(const Request*) {
  // Five Struct entries answer to the five request tables above. The fifth and seventh
  // alternatives are units without a table, sent as bare strings. Inserting an alternative means
  // inserting its name and shape at the same position.
  return format::tagged("Request", &Request::value, kRequestNames,
                        std::array{Shape::Struct, Shape::Struct, Shape::Struct, Shape::Struct,
                                   Shape::Unit, Shape::Struct, Shape::Unit});
}

// ---- Transcripts ----

constexpr auto describe(const Segment*) {
  // shown_by touches the printed form only: a text of "hello" is still sent in full in the JSON,
  // but prints as "[REDACTED]". The times and counts print as they are.
  return record("Segment", field("t0_ms", &Segment::t0_ms), field("t1_ms", &Segment::t1_ms),
                field("first_word", &Segment::first_word), field("n_words", &Segment::n_words),
                field("first_token", &Segment::first_token), field("n_tokens", &Segment::n_tokens),
                field("text", &Segment::text).shown_by(show_recognised),
                field("speaker_id", &Segment::speaker_id))
      .all_default();
}
constexpr auto describe(const SpeakerSegment*) {
  using S = SpeakerSegment;
  // Without the hook a non-finite `p` would be written as null and then refused on reading. The
  // trip loses detail: an infinity goes out as null and comes back as NaN, so a comparison such as
  // p > 0.5 is then false.
  return record("SpeakerSegment", field("t0_ms", &S::t0_ms), field("t1_ms", &S::t1_ms),
                field("speaker_id", &S::speaker_id), field("p", &S::p).read_by(read_nullable_f32))
      .all_default();
}
constexpr auto describe(const Word*) {
  return record("Word", field("t0_ms", &Word::t0_ms), field("t1_ms", &Word::t1_ms),
                field("seg_index", &Word::seg_index), field("first_token", &Word::first_token),
                field("n_tokens", &Word::n_tokens),
                field("text", &Word::text).shown_by(show_recognised))
      .all_default();
}
// Carries both special cases: `p` may arrive as null, and the text is hidden when printed.
constexpr auto describe(const Token*) {
  return record("Token", field("id", &Token::id), field("p", &Token::p).read_by(read_nullable_f32),
                field("t0_ms", &Token::t0_ms), field("t1_ms", &Token::t1_ms),
                field("seg_index", &Token::seg_index), field("word_index", &Token::word_index),
                field("text", &Token::text).shown_by(show_recognised))
      .all_default();
}
// NOTE: null is taken for a timing too (as NaN): the engine may report a non-finite timing,
// which the writer sends as null, and one cosmetic value must not make the transcript unreadable.
constexpr auto describe(const Timings*) {
  return record("Timings", field("load_ms", &Timings::load_ms).read_by(read_nullable_f32),
                field("mel_ms", &Timings::mel_ms).read_by(read_nullable_f32),
                field("encode_ms", &Timings::encode_ms).read_by(read_nullable_f32),
                field("decode_ms", &Timings::decode_ms).read_by(read_nullable_f32))
      .all_default();
}
constexpr auto describe(const Transcript*) {
  using T = Transcript;
  // Hiding works member by member. The nested segments, words and tokens hide their texts through
  // their own tables, and speaker segments hold none. A new member with recognised words needs its
  // own shown_by, or it would print in the clear.
  return record("Transcript", field("text", &T::text).shown_by(show_recognised),
                field("raw_text", &T::raw_text).shown_by(show_recognised),
                field("language", &T::language), field("timestamp_kind", &T::timestamp_kind),
                field("segments", &T::segments), field("speaker_segments", &T::speaker_segments),
                field("words", &T::words), field("tokens", &T::tokens),
                field("timings", &T::timings))
      .all_default();
}

// ---- Reply records ----

constexpr auto describe(const Capabilities*) {
  using C = Capabilities;
  // No all_default and no defaulted member here, unlike the transcript records.
  return record("Capabilities", field("native_sample_rate", &C::native_sample_rate),
                field("languages", &C::languages),
                field("translate_target_languages", &C::translate_target_languages),
                field("max_timestamp_kind", &C::max_timestamp_kind),
                field("supports_language_detect", &C::supports_language_detect),
                field("supports_translate", &C::supports_translate),
                field("supports_streaming", &C::supports_streaming),
                field("supports_spec_decode", &C::supports_spec_decode),
                field("max_audio_ms", &C::max_audio_ms));
}
constexpr auto describe(const LoadedInfo*) {
  using L = LoadedInfo;
  return record("LoadedInfo", field("arch", &L::arch), field("variant", &L::variant),
                field("backend", &L::backend), field("device", &L::device),
                field("on_gpu", &L::on_gpu), field("capabilities", &L::capabilities),
                field("supports_initial_prompt", &L::supports_initial_prompt),
                field("supports_long_form", &L::supports_long_form),
                field("supports_vocabulary", &L::supports_vocabulary));
}
constexpr auto describe(const DeviceInfo*) {
  using D = DeviceInfo;
  // Only `device_id` and `index` are marked defaulted, so a device that lacks them can still be
  // read.
  return record("DeviceInfo", field("name", &D::name), field("description", &D::description),
                field("kind", &D::kind), field("device_type", &D::device_type),
                field("device_id", &D::device_id).defaulted(),
                field("memory_total", &D::memory_total), field("index", &D::index).defaulted(),
                field("key", &D::key));
}
constexpr auto describe(const StreamUpdate*) {
  using S = StreamUpdate;
  // Holds flags, a revision and millisecond positions but no recognised words, so nothing needs
  // hiding and an update prints in full.
  return record("StreamUpdate", field("result_changed", &S::result_changed),
                field("is_final", &S::is_final), field("revision", &S::revision),
                field("input_received_ms", &S::input_received_ms),
                field("audio_committed_ms", &S::audio_committed_ms),
                field("buffered_ms", &S::buffered_ms),
                field("committed_changed", &S::committed_changed),
                field("tentative_changed", &S::tentative_changed))
      .all_default();
}
constexpr auto describe(const StreamText*) {
  // All three texts are hidden, since each can hold recognised words.
  return record("StreamText", field("full", &StreamText::full).shown_by(show_recognised),
                field("committed", &StreamText::committed).shown_by(show_recognised),
                field("tentative", &StreamText::tentative).shown_by(show_recognised))
      .all_default();
}

// ---- Replies ----

constexpr auto describe(const Response::Hello*) {
  // A reply that leaves out `devices` still reads, with the member at its default.
  return record("Hello", field("devices", &Response::Hello::devices).defaulted());
}
constexpr auto describe(const Response::Loaded*) {
  return record("Loaded", field("info", &Response::Loaded::info)).as_newtype();
}
// This is the reply's wrapper, a different type from the Transcript described earlier despite the
// equal record name; the pointer type keeps the two overloads apart.
constexpr auto describe(const Response::Transcript*) {
  return record("Transcript", field("transcript", &Response::Transcript::transcript)).as_newtype();
}
constexpr auto describe(const Response::Fed*) {
  // `text` may be missing from a Fed reply, but `update` is not marked so. In Finalized below it
  // is `language` that may be missing.
  return record("Fed", field("update", &Response::Fed::update),
                field("text", &Response::Fed::text).defaulted());
}
constexpr auto describe(const Response::Finalized*) {
  using F = Response::Finalized;
  return record("Finalized", field("update", &F::update), field("text", &F::text),
                field("language", &F::language).defaulted());
}
constexpr auto describe(const Response::Error*) {
  return record("Error", field("message", &Response::Error::message)).as_newtype();
}
// Has the same form as Error, a bare message, so the variant's name alone tells the two replies
// apart.
constexpr auto describe(const Response::BackendError*) {
  return record("BackendError", field("message", &Response::BackendError::message)).as_newtype();
}
constexpr auto describe(const Response*) {
  // The shapes follow the order of the tables above, with a unit that has no table in sixth place.
  // Each Newtype entry must agree with an as_newtype table: Loaded, Transcript, Error and
  // BackendError.
  return format::tagged("Response", &Response::value, kResponseNames,
                        std::array{Shape::Struct, Shape::Newtype, Shape::Newtype, Shape::Struct,
                                   Shape::Struct, Shape::Unit, Shape::Newtype, Shape::Newtype});
}

namespace request {
using protocol::describe;  // where argument-dependent lookup looks for the requests' tables
}  // namespace request

}  // namespace noru::engine_supervisor::protocol

// The tables and names of the records the protocol shares with the engine binding, where
// argument-dependent lookup looks for them.
namespace kelvano_binding {
using noru::engine_supervisor::protocol::debug_name;
using noru::engine_supervisor::protocol::describe;
}  // namespace kelvano_binding
