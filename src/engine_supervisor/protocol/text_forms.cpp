// The one-line text forms, with recognised text redacted: the records' field tables through the
// one debug writer.

#include "engine_supervisor/protocol/text_forms.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "core/format/debug.h"
#include "engine_supervisor/protocol/fields.h"

namespace noru::engine_supervisor::protocol {
namespace {

void append(std::string& out, const kelvano_binding::EngineError& error) {
  using Kind = kelvano_binding::EngineErrorKind;
  const auto kind = error.kind();
  // The kind's number is the index, so the name table has to keep the order of the enumerators.
  const std::string_view name =
      kelvano_binding::kEngineErrorKindNames[static_cast<std::size_t>(kind)];
  // These three kinds can carry a partial transcript and so read as records; the others fall
  // through to the Name(...) form.
  if (kind == Kind::Aborted || kind == Kind::OutputTruncated || kind == Kind::OutputRepetition) {
    // Copied into an optional Transcript so that it is written through the same field table as a
    // reply's transcript, redaction included, and so that its absence shows as None.
    std::optional<Transcript> partial;
    if (error.partial()) partial = *error.partial();
    format::StructForm(out, name)("message", error.message())("partial", partial);
    return;
  }
  out += name;
  out += '(';
  if (kind == Kind::Nul) {
    // The bytes are written as a list of numbers, so a NUL shows as 0 and not raw in the line. The
    // inner parenthesis closes in this branch and the outer one after it: position 1 with the
    // bytes 97 and 0 gives Nul(NulError(1, [97, 0])).
    std::vector<std::uint8_t> bytes(error.nul_bytes().begin(), error.nul_bytes().end());
    out += "NulError(";
    format::append_debug(out, error.nul_position());
    out += ", ";
    format::append_debug(out, bytes);
    out += ')';
  } else {
    format::append_debug(out, error.message());
  }
  out += ')';
}

template <class T>
std::string form(const T& value) {
  return format::debug_text(value);
}

// A plain function wins over the template on an exact match, so the EngineError overload of
// text_form comes here while the others go to the template.
std::string form(const kelvano_binding::EngineError& error) {
  std::string out;
  append(out, error);
  return out;
}

}  // namespace

std::string text_form(const Response& response) { return form(response); }
std::string text_form(const LoadedInfo& info) { return form(info); }
std::string text_form(const Capabilities& capabilities) { return form(capabilities); }
std::string text_form(const DeviceInfo& device) { return form(device); }
std::string text_form(DeviceType type) { return form(type); }
std::string text_form(const Transcript& transcript) { return form(transcript); }
std::string text_form(TimestampKind kind) { return form(kind); }
std::string text_form(const Segment& segment) { return form(segment); }
std::string text_form(const SpeakerSegment& segment) { return form(segment); }
std::string text_form(const Word& word) { return form(word); }
std::string text_form(const Token& token) { return form(token); }
std::string text_form(const Timings& timings) { return form(timings); }
std::string text_form(const StreamUpdate& update) { return form(update); }
std::string text_form(const StreamText& text) { return form(text); }
std::string text_form(const kelvano_binding::EngineError& error) { return form(error); }

std::string float_text(float value) {
  std::string out;
  format::append_float(out, value);
  return out;
}

}  // namespace noru::engine_supervisor::protocol
