// Replies, transcripts and the records they carry: the worker's writer and the application's
// reader.

#include <cmath>
#include <limits>
#include <type_traits>

#include "engine_supervisor/protocol/codec.h"
#include "engine_supervisor/protocol/fields.h"
#include "engine_supervisor/protocol/tagged.h"

namespace noru::engine_supervisor::protocol {

using detail::Shape;
using json::Presence;

namespace {

template <auto Member>
constexpr auto nullable_f32(std::string_view name) {
  using C = typename json::detail::MemberOf<decltype(Member)>::Class;
  return json::Field<C>{
      name, [](json::Source& in, C& record) { return read_nullable_f32(in, record.*Member); },
      [](json::Sink& out, const C& record) { out.f32(record.*Member); }, Presence::Default};
}

}  // namespace

Status read_nullable_f32(json::Source& in, float& out) {
  auto is_null = json::skip_null(in);
  if (!is_null) return tl::unexpected(std::move(is_null.error()));
  if (*is_null) {
    out = std::numeric_limits<float>::quiet_NaN();
    return {};
  }
  auto value = json::read_f32(in);
  if (!value) return tl::unexpected(std::move(value.error()));
  out = *value;
  return {};
}

// ---- Enumerations ----

Status read_value(json::Source& in, DeviceType& out) {
  return detail::read_unit_enum(in, kDeviceTypeNames, out);
}
void write_value(json::Sink& out, DeviceType value) {
  out.string(detail::name_of(kDeviceTypeNames, value));
}

std::string_view timestamp_kind_to_text(TimestampKind kind) {
  return detail::name_of(kTimestampKindNames, kind);
}

std::optional<TimestampKind> timestamp_kind_from_text(std::string_view text) {
  auto index = json::variant_index(text, kTimestampKindNames);
  if (!index) return std::nullopt;
  return static_cast<TimestampKind>(*index);
}

// ---- Transcript ----

namespace {

constexpr json::Field<Segment> kSegmentFields[] = {
    json::field<&Segment::t0_ms>("t0_ms", Presence::Default),
    json::field<&Segment::t1_ms>("t1_ms", Presence::Default),
    json::field<&Segment::first_word>("first_word", Presence::Default),
    json::field<&Segment::n_words>("n_words", Presence::Default),
    json::field<&Segment::first_token>("first_token", Presence::Default),
    json::field<&Segment::n_tokens>("n_tokens", Presence::Default),
    json::field<&Segment::text>("text", Presence::Default),
    json::field<&Segment::speaker_id>("speaker_id", Presence::Default),
};
constexpr json::Field<SpeakerSegment> kSpeakerSegmentFields[] = {
    json::field<&SpeakerSegment::t0_ms>("t0_ms", Presence::Default),
    json::field<&SpeakerSegment::t1_ms>("t1_ms", Presence::Default),
    json::field<&SpeakerSegment::speaker_id>("speaker_id", Presence::Default),
    nullable_f32<&SpeakerSegment::p>("p"),
};
constexpr json::Field<Word> kWordFields[] = {
    json::field<&Word::t0_ms>("t0_ms", Presence::Default),
    json::field<&Word::t1_ms>("t1_ms", Presence::Default),
    json::field<&Word::seg_index>("seg_index", Presence::Default),
    json::field<&Word::first_token>("first_token", Presence::Default),
    json::field<&Word::n_tokens>("n_tokens", Presence::Default),
    json::field<&Word::text>("text", Presence::Default),
};
constexpr json::Field<Token> kTokenFields[] = {
    json::field<&Token::id>("id", Presence::Default),
    nullable_f32<&Token::p>("p"),
    json::field<&Token::t0_ms>("t0_ms", Presence::Default),
    json::field<&Token::t1_ms>("t1_ms", Presence::Default),
    json::field<&Token::seg_index>("seg_index", Presence::Default),
    json::field<&Token::word_index>("word_index", Presence::Default),
    json::field<&Token::text>("text", Presence::Default),
};
// NOTE: null is taken for a timing too (as NaN): the engine may report a non-finite timing,
// which the writer sends as null, and one cosmetic value must not make the transcript unreadable.
constexpr json::Field<Timings> kTimingsFields[] = {
    nullable_f32<&Timings::load_ms>("load_ms"),
    nullable_f32<&Timings::mel_ms>("mel_ms"),
    nullable_f32<&Timings::encode_ms>("encode_ms"),
    nullable_f32<&Timings::decode_ms>("decode_ms"),
};

}  // namespace

Status read_value(json::Source& in, Segment& out) {
  out = {};
  return json::read_record<Segment>(in, "struct Segment", kSegmentFields, out);
}
void write_value(json::Sink& out, const Segment& value) {
  json::write_record<Segment>(out, kSegmentFields, value);
}
Status read_value(json::Source& in, SpeakerSegment& out) {
  out = {};
  return json::read_record<SpeakerSegment>(in, "struct SpeakerSegment", kSpeakerSegmentFields, out);
}
void write_value(json::Sink& out, const SpeakerSegment& value) {
  json::write_record<SpeakerSegment>(out, kSpeakerSegmentFields, value);
}
Status read_value(json::Source& in, Word& out) {
  out = {};
  return json::read_record<Word>(in, "struct Word", kWordFields, out);
}
void write_value(json::Sink& out, const Word& value) {
  json::write_record<Word>(out, kWordFields, value);
}
Status read_value(json::Source& in, Token& out) {
  out = {};
  return json::read_record<Token>(in, "struct Token", kTokenFields, out);
}
void write_value(json::Sink& out, const Token& value) {
  json::write_record<Token>(out, kTokenFields, value);
}
Status read_value(json::Source& in, Timings& out) {
  out = {};
  return json::read_record<Timings>(in, "struct Timings", kTimingsFields, out);
}
void write_value(json::Sink& out, const Timings& value) {
  json::write_record<Timings>(out, kTimingsFields, value);
}

namespace {

constexpr json::Field<Transcript> kTranscriptFields[] = {
    json::field<&Transcript::text>("text", Presence::Default),
    json::field<&Transcript::raw_text>("raw_text", Presence::Default),
    json::field<&Transcript::language>("language", Presence::Default),
    json::field<&Transcript::timestamp_kind>("timestamp_kind", Presence::Default),
    json::field<&Transcript::segments>("segments", Presence::Default),
    json::field<&Transcript::speaker_segments>("speaker_segments", Presence::Default),
    json::field<&Transcript::words>("words", Presence::Default),
    json::field<&Transcript::tokens>("tokens", Presence::Default),
    json::field<&Transcript::timings>("timings", Presence::Default),
};

}  // namespace

Status read_value(json::Source& in, Transcript& out) {
  out = {};
  return json::read_record<Transcript>(in, "struct Transcript", kTranscriptFields, out);
}
void write_value(json::Sink& out, const Transcript& value) {
  json::write_record<Transcript>(out, kTranscriptFields, value);
}

void write_transcript(json::Sink& out, const Transcript& transcript) {
  write_value(out, transcript);
}

void transcript_to_json(std::string& out, const Transcript& transcript) {
  json::Writer writer;
  write_value(writer, transcript);
  out += writer.text();
}

Result<Transcript> transcript_from_json(json::Reader& in) {
  Transcript transcript;
  if (auto st = read_value(in, transcript); !st) return tl::unexpected(std::move(st.error()));
  return transcript;
}

// ---- Reply records ----

namespace {

constexpr json::Field<Capabilities> kCapabilitiesFields[] = {
    json::field<&Capabilities::native_sample_rate>("native_sample_rate"),
    json::field<&Capabilities::languages>("languages"),
    json::field<&Capabilities::translate_target_languages>("translate_target_languages"),
    json::field<&Capabilities::max_timestamp_kind>("max_timestamp_kind"),
    json::field<&Capabilities::supports_language_detect>("supports_language_detect"),
    json::field<&Capabilities::supports_translate>("supports_translate"),
    json::field<&Capabilities::supports_streaming>("supports_streaming"),
    json::field<&Capabilities::supports_spec_decode>("supports_spec_decode"),
    json::field<&Capabilities::max_audio_ms>("max_audio_ms"),
};

}  // namespace

Status read_value(json::Source& in, Capabilities& out) {
  out = {};
  return json::read_record<Capabilities>(in, "struct Capabilities", kCapabilitiesFields, out);
}
void write_value(json::Sink& out, const Capabilities& value) {
  json::write_record<Capabilities>(out, kCapabilitiesFields, value);
}

namespace {

constexpr json::Field<LoadedInfo> kLoadedInfoFields[] = {
    json::field<&LoadedInfo::arch>("arch"),
    json::field<&LoadedInfo::variant>("variant"),
    json::field<&LoadedInfo::backend>("backend"),
    json::field<&LoadedInfo::device>("device"),
    json::field<&LoadedInfo::on_gpu>("on_gpu"),
    json::field<&LoadedInfo::capabilities>("capabilities"),
    json::field<&LoadedInfo::supports_initial_prompt>("supports_initial_prompt"),
    json::field<&LoadedInfo::supports_long_form>("supports_long_form"),
    json::field<&LoadedInfo::supports_vocabulary>("supports_vocabulary"),
};

}  // namespace

Status read_value(json::Source& in, LoadedInfo& out) {
  out = {};
  return json::read_record<LoadedInfo>(in, "struct LoadedInfo", kLoadedInfoFields, out);
}
void write_value(json::Sink& out, const LoadedInfo& value) {
  json::write_record<LoadedInfo>(out, kLoadedInfoFields, value);
}

namespace {

constexpr json::Field<DeviceInfo> kDeviceInfoFields[] = {
    json::field<&DeviceInfo::name>("name"),
    json::field<&DeviceInfo::description>("description"),
    json::field<&DeviceInfo::kind>("kind"),
    json::field<&DeviceInfo::device_type>("device_type"),
    json::field<&DeviceInfo::device_id>("device_id", Presence::Default),
    json::field<&DeviceInfo::memory_total>("memory_total"),
    json::field<&DeviceInfo::index>("index", Presence::Default),
    json::field<&DeviceInfo::key>("key"),
};

constexpr json::Field<StreamUpdate> kStreamUpdateFields[] = {
    json::field<&StreamUpdate::result_changed>("result_changed", Presence::Default),
    json::field<&StreamUpdate::is_final>("is_final", Presence::Default),
    json::field<&StreamUpdate::revision>("revision", Presence::Default),
    json::field<&StreamUpdate::input_received_ms>("input_received_ms", Presence::Default),
    json::field<&StreamUpdate::audio_committed_ms>("audio_committed_ms", Presence::Default),
    json::field<&StreamUpdate::buffered_ms>("buffered_ms", Presence::Default),
    json::field<&StreamUpdate::committed_changed>("committed_changed", Presence::Default),
    json::field<&StreamUpdate::tentative_changed>("tentative_changed", Presence::Default),
};

constexpr json::Field<StreamText> kStreamTextFields[] = {
    json::field<&StreamText::full>("full", Presence::Default),
    json::field<&StreamText::committed>("committed", Presence::Default),
    json::field<&StreamText::tentative>("tentative", Presence::Default),
};

}  // namespace

Status read_value(json::Source& in, DeviceInfo& out) {
  out = {};
  return json::read_record<DeviceInfo>(in, "struct DeviceInfo", kDeviceInfoFields, out);
}
void write_value(json::Sink& out, const DeviceInfo& value) {
  json::write_record<DeviceInfo>(out, kDeviceInfoFields, value);
}
Status read_value(json::Source& in, StreamUpdate& out) {
  out = {};
  return json::read_record<StreamUpdate>(in, "struct StreamUpdate", kStreamUpdateFields, out);
}
void write_value(json::Sink& out, const StreamUpdate& value) {
  json::write_record<StreamUpdate>(out, kStreamUpdateFields, value);
}
Status read_value(json::Source& in, StreamText& out) {
  out = {};
  return json::read_record<StreamText>(in, "struct StreamText", kStreamTextFields, out);
}
void write_value(json::Sink& out, const StreamText& value) {
  json::write_record<StreamText>(out, kStreamTextFields, value);
}

// ---- Replies ----

namespace {

constexpr json::Field<Response::Hello> kHelloFields[] = {
    json::field<&Response::Hello::devices>("devices", Presence::Default)};
constexpr json::Field<Response::Fed> kFedFields[] = {
    json::field<&Response::Fed::update>("update"),
    json::field<&Response::Fed::text>("text", Presence::Default),
};
constexpr json::Field<Response::Finalized> kFinalizedFields[] = {
    json::field<&Response::Finalized::update>("update"),
    json::field<&Response::Finalized::text>("text"),
    json::field<&Response::Finalized::language>("language", Presence::Default),
};

template <class T, std::size_t N>
Result<Response> read_struct_variant(json::Source& in, std::string_view type,
                                     const json::Field<T> (&fields)[N]) {
  T record;
  if (auto st = json::read_record<T>(in, type, fields, record); !st) {
    return tl::unexpected(std::move(st.error()));
  }
  return Response{std::move(record)};
}

Result<Response> read_message(json::Source& in, bool is_backend) {
  auto message = json::read_string(in, "a string");
  if (!message) return tl::unexpected(std::move(message.error()));
  if (is_backend) return Response{Response::BackendError{std::move(*message)}};
  return Response{Response::Error{std::move(*message)}};
}

Result<Response> read_response(json::Reader& in) {
  constexpr Shape kShapes[] = {Shape::Struct, Shape::Newtype, Shape::Newtype, Shape::Struct,
                               Shape::Struct, Shape::Unit,    Shape::Newtype, Shape::Newtype};
  auto tag = detail::read_tag(in, kResponseNames, kShapes);
  if (!tag) return tl::unexpected(std::move(tag.error()));
  if (!tag->has_content) return Response{Response::Ok{}};
  Result<Response> response;
  switch (tag->index) {
    case 0:
      response = read_struct_variant(in, "struct variant Response::Hello", kHelloFields);
      break;
    case 1: {
      LoadedInfo info;
      if (auto st = read_value(in, info); !st) return tl::unexpected(std::move(st.error()));
      response = Response{Response::Loaded{std::move(info)}};
      break;
    }
    case 2: {
      Transcript transcript;
      if (auto st = read_value(in, transcript); !st) return tl::unexpected(std::move(st.error()));
      response = Response{Response::Transcript{std::move(transcript)}};
      break;
    }
    case 3: response = read_struct_variant(in, "struct variant Response::Fed", kFedFields); break;
    case 4:
      response = read_struct_variant(in, "struct variant Response::Finalized", kFinalizedFields);
      break;
    case 5: {
      if (auto st = detail::read_unit_content(in); !st) return tl::unexpected(st.error());
      response = Response{Response::Ok{}};
      break;
    }
    default: response = read_message(in, tag->index == 7); break;
  }
  if (!response) return response;
  if (auto st = detail::close_tag(in); !st) return tl::unexpected(std::move(st.error()));
  return response;
}

void write_response(json::Sink& out, const Response& response) {
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        const std::string_view name = kResponseNames[response.value.index()];
        if constexpr (std::is_same_v<T, Response::Ok>) {
          out.string(name);
          return;
        } else {
          out.begin_object();
          out.key(name);
          if constexpr (std::is_same_v<T, Response::Hello>) {
            json::write_record<T>(out, kHelloFields, r);
          } else if constexpr (std::is_same_v<T, Response::Loaded>) {
            write_value(out, r.info);
          } else if constexpr (std::is_same_v<T, Response::Transcript>) {
            write_value(out, r.transcript);
          } else if constexpr (std::is_same_v<T, Response::Fed>) {
            json::write_record<T>(out, kFedFields, r);
          } else if constexpr (std::is_same_v<T, Response::Finalized>) {
            json::write_record<T>(out, kFinalizedFields, r);
          } else {
            out.string(r.message);
          }
          out.end_object();
        }
      },
      response.value);
}

}  // namespace

std::string response_to_json(const Response& response) {
  json::Writer writer;
  write_response(writer, response);
  return writer.take();
}

Result<Response> decode_response(std::string_view text) {
  json::Reader in(text);
  auto response = read_response(in);
  if (response) {
    if (auto st = in.finish(); !st) response = tl::unexpected(std::move(st.error()));
  }
  if (!response) return tl::unexpected(detail::as_protocol(std::move(response.error())));
  return response;
}

}  // namespace noru::engine_supervisor::protocol
