// Externally tagged enumerations over the strict reader's byte-level steps.

#include "engine_supervisor/protocol/tagged.h"

#include <string>

namespace noru::engine_supervisor::protocol::detail {
namespace {

// Protocol records are only ever read from text; the byte-level steps need the text reader.
Result<json::Reader*> text_reader(json::Source& in) {
  auto* reader = dynamic_cast<json::Reader*>(&in);
  if (reader == nullptr) return fail(ErrorKind::Internal, "protocol records are read from text");
  return reader;
}

}  // namespace

Result<Tag> read_tag(json::Source& in, std::span<const std::string_view> names,
                     std::span<const Shape> shapes) {
  // The macro returns the error to the caller at once, so r is bound only when the source really
  // is a text reader.
  json::Reader& r = *NORU_TRY(text_reader(in));
  // peek also consumes the colon of a member whose value this is.
  const json::Kind kind = NORU_TRY(r.peek());

  if (kind == json::Kind::String) {
    const std::string_view name = NORU_TRY(r.take_string());
    auto index = json::variant_index(name, names);
    if (!index) return tl::unexpected(r.error(json::unknown_variant(name, names)));
    // A bare name has no place for content, so only a unit variant passes: if A is a struct
    // variant, "A" is refused here while {"A": {...}} goes on below.
    if (shapes[*index] != Shape::Unit) {
      return tl::unexpected(r.error(json::invalid_type(
          json::kFoundUnitVariant,
          shapes[*index] == Shape::Struct ? "struct variant" : "newtype variant")));
    }
    return Tag{*index, false};
  }

  if (kind != json::Kind::Object) return tl::unexpected(r.error("expected value"));
  // On success the object form leaves the reader one level inside the object, just after the
  // colon. The caller reads the content and must then call close_tag, which takes the brace and
  // undoes this enter().
  NORU_TRY(r.enter());
  r.advance();  // '{'
  // '}' here is "expected value"
  if (NORU_TRY(r.peek()) != json::Kind::String) {
    return tl::unexpected(r.invalid_type("variant identifier"));
  }
  const std::string_view name = NORU_TRY(r.take_string());
  auto index = json::variant_index(name, names);
  if (!index) return tl::unexpected(r.error(json::unknown_variant(name, names)));
  // next_byte only looks at the byte, so advance() follows once it is accepted; an empty result
  // means the text has ended.
  auto colon = r.next_byte();
  if (!colon) return tl::unexpected(r.error("EOF while parsing an object"));
  if (*colon != ':') return tl::unexpected(r.error("expected `:`"));
  r.advance();
  return Tag{*index, true};
}

Status close_tag(json::Source& in) {
  json::Reader& r = *NORU_TRY(text_reader(in));
  auto next = r.next_byte();
  if (!next) return tl::unexpected(r.error("EOF while parsing an object"));
  // The object may hold one key only: in {"A": null, "B": null} the comma after the first null is
  // refused here.
  if (*next != '}') return tl::unexpected(r.error("expected value"));
  r.advance();
  r.leave();
  return {};
}

Status read_unit_content(json::Source& in) {
  if (!NORU_TRY(json::skip_null(in))) return tl::unexpected(in.invalid_type("unit"));
  return {};
}

Result<std::size_t> read_unit_variant(json::Source& in, std::span<const std::string_view> names) {
  constexpr std::size_t kMaxNames = 16;
  // names may hold at most kMaxNames entries, because the span below takes names.size() shapes out
  // of this array.
  const std::array<Shape, kMaxNames> units{};  // every one Shape::Unit
  const Tag tag = NORU_TRY(read_tag(in, names, std::span<const Shape>(units.data(), names.size())));
  // A bare name is complete once read_tag returns; the object form still has its null and its
  // brace to come.
  if (tag.has_content) {
    NORU_TRY(read_unit_content(in));
    NORU_TRY(close_tag(in));
  }
  return tag.index;
}

}  // namespace noru::engine_supervisor::protocol::detail
