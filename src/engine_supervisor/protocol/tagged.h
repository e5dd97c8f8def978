#pragma once
// Private to the protocol codec: externally tagged enumerations, read byte by byte so that
// each refusal gets its own text, and the unit-only enumerations built on them.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "core/error/error.h"
#include "core/format/record.h"
#include "core/json/json.h"
#include "engine_supervisor/protocol/records.h"

namespace noru::engine_supervisor::protocol::detail {

using format::Shape;

struct Tag {
  std::size_t index = 0;
  bool has_content = false;  // the object form: the content follows, then close_tag
};

// Reads the variant name: a bare string (only a unit variant may be given so) or an object's
// one key and its colon. Any other value is "expected value".
Result<Tag> read_tag(json::Source& in, std::span<const std::string_view> names,
                     std::span<const Shape> shapes);
// The closing brace after the content of the object form; anything else is "expected value".
Status close_tag(json::Source& in);
// The content of a unit variant in the object form: exactly null.
Status read_unit_content(json::Source& in);

// A unit-only enumeration: "Name" or {"Name": null}; its index in `names`.
Result<std::size_t> read_unit_variant(json::Source& in, std::span<const std::string_view> names);

template <class E, std::size_t N>
Status read_unit_enum(json::Source& in, const std::array<std::string_view, N>& names, E& out) {
  auto index = read_unit_variant(in, names);
  if (!index) return tl::unexpected(std::move(index.error()));
  out = static_cast<E>(*index);
  return {};
}

template <std::size_t N, class E>
std::string_view name_of(const std::array<std::string_view, N>& names, E value) {
  return names[static_cast<std::size_t>(value)];
}

// The error of a whole decode, as a peer's fault.
inline Error as_protocol(Error error) {
  error.kind = ErrorKind::Protocol;
  return error;
}

}  // namespace noru::engine_supervisor::protocol::detail

namespace noru::engine_supervisor::protocol {

// The JSON forms of the records the protocol shares with the engine binding. The record fields
// find a form by argument-dependent lookup, which for these records looks in the binding's
// namespace: the forms are made visible there below.
Status read_value(json::Source& in, Backend& out);
void write_value(json::Sink& out, Backend value);
Status read_value(json::Source& in, Task& out);
void write_value(json::Sink& out, Task value);
Status read_value(json::Source& in, TimestampKind& out);
void write_value(json::Sink& out, TimestampKind value);
Status read_value(json::Source& in, Tristate& out);
void write_value(json::Sink& out, Tristate value);
Status read_value(json::Source& in, DeviceType& out);
void write_value(json::Sink& out, DeviceType value);
Status read_value(json::Source& in, WhisperRunOptions& out);
void write_value(json::Sink& out, const WhisperRunOptions& value);
Status read_value(json::Source& in, RunFamilyOptions& out);
void write_value(json::Sink& out, const RunFamilyOptions& value);
Status read_value(json::Source& in, RunOptions& out);
void write_value(json::Sink& out, const RunOptions& value);
Status read_value(json::Source& in, Segment& out);
void write_value(json::Sink& out, const Segment& value);
Status read_value(json::Source& in, SpeakerSegment& out);
void write_value(json::Sink& out, const SpeakerSegment& value);
Status read_value(json::Source& in, Word& out);
void write_value(json::Sink& out, const Word& value);
Status read_value(json::Source& in, Token& out);
void write_value(json::Sink& out, const Token& value);
Status read_value(json::Source& in, Timings& out);
void write_value(json::Sink& out, const Timings& value);
Status read_value(json::Source& in, Transcript& out);
void write_value(json::Sink& out, const Transcript& value);
Status read_value(json::Source& in, StreamText& out);
void write_value(json::Sink& out, const StreamText& value);

}  // namespace noru::engine_supervisor::protocol

namespace kelvano_binding {
using noru::engine_supervisor::protocol::read_value;
using noru::engine_supervisor::protocol::write_value;
}  // namespace kelvano_binding
