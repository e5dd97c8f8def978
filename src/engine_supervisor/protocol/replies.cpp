// Replies, transcripts and the records they carry: the worker's writer and the application's
// reader, both by the records' field tables (fields.h).

#include <limits>

#include "engine_supervisor/protocol/codec.h"
#include "engine_supervisor/protocol/fields.h"
#include "engine_supervisor/protocol/tagged.h"

namespace noru::engine_supervisor::protocol {

// Converts replies and transcripts to JSON text and back. Writing sends a record through the
// write_value overloads into a json::Writer, whose text is then taken or appended. Reading fills a
// default-made record through read_value and gives it out only if no step failed. Floats that may
// be null are read by a function of their own, which turns null into NaN, so NaN here can mean
// that no number was sent.
Status read_nullable_f32(json::Source& in, float& out) {
  if (NORU_TRY(json::skip_null(in))) {
    out = std::numeric_limits<float>::quiet_NaN();
    return {};
  }
  out = NORU_TRY(json::read_f32(in));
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
  // The position in the name table is cast to the enumeration, so both must keep the same order:
  // "Word" is at index 3 and becomes the value 3.
  auto index = json::variant_index(text, kTimestampKindNames);
  if (!index) return std::nullopt;
  return static_cast<TimestampKind>(*index);
}

// ---- Transcript ----

void write_transcript(json::Sink& out, const Transcript& transcript) {
  json::write_value(out, transcript);
}

void transcript_to_json(std::string& out, const Transcript& transcript) {
  json::Writer writer;
  json::write_value(writer, transcript);
  out += writer.text();
}

Result<Transcript> transcript_from_json(json::Reader& in) {
  Transcript transcript;
  NORU_TRY(json::read_value(in, transcript));
  return transcript;
}

// ---- Replies ----

std::string response_to_json(const Response& response) {
  json::Writer writer;
  write_value(writer, response);
  return writer.take();
}

Result<Response> decode_response(std::string_view text) {
  json::Reader in(text);
  Response response;
  Status read = read_value(in, response);
  // finish() runs only after a good read, so the first error is the one reported.
  if (read) read = in.finish();
  if (!read) return tl::unexpected(detail::as_protocol(std::move(read.error())));
  return response;
}

}  // namespace noru::engine_supervisor::protocol
