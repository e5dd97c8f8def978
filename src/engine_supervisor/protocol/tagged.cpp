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
  auto reader = text_reader(in);
  if (!reader) return tl::unexpected(std::move(reader.error()));
  json::Reader& r = **reader;
  // peek also consumes the colon of a member whose value this is.
  auto kind = r.peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));

  if (*kind == json::Kind::String) {
    auto name = r.take_string();
    if (!name) return tl::unexpected(std::move(name.error()));
    auto index = json::variant_index(*name, names);
    if (!index) return tl::unexpected(r.error(json::unknown_variant(*name, names)));
    if (shapes[*index] != Shape::Unit) {
      return tl::unexpected(r.error(json::invalid_type(
          json::kFoundUnitVariant,
          shapes[*index] == Shape::Struct ? "struct variant" : "newtype variant")));
    }
    return Tag{*index, false};
  }

  if (*kind != json::Kind::Object) return tl::unexpected(r.error("expected value"));
  if (auto st = r.enter(); !st) return tl::unexpected(std::move(st.error()));
  r.advance();               // '{'
  auto key_kind = r.peek();  // '}' here is "expected value"
  if (!key_kind) return tl::unexpected(std::move(key_kind.error()));
  if (*key_kind != json::Kind::String) {
    return tl::unexpected(r.invalid_type("variant identifier"));
  }
  auto name = r.take_string();
  if (!name) return tl::unexpected(std::move(name.error()));
  auto index = json::variant_index(*name, names);
  if (!index) return tl::unexpected(r.error(json::unknown_variant(*name, names)));
  auto colon = r.next_byte();
  if (!colon) return tl::unexpected(r.error("EOF while parsing an object"));
  if (*colon != ':') return tl::unexpected(r.error("expected `:`"));
  r.advance();
  return Tag{*index, true};
}

Status close_tag(json::Source& in) {
  auto reader = text_reader(in);
  if (!reader) return tl::unexpected(std::move(reader.error()));
  json::Reader& r = **reader;
  auto next = r.next_byte();
  if (!next) return tl::unexpected(r.error("EOF while parsing an object"));
  if (*next != '}') return tl::unexpected(r.error("expected value"));
  r.advance();
  r.leave();
  return {};
}

Status read_unit_content(json::Source& in) {
  auto is_null = json::skip_null(in);
  if (!is_null) return tl::unexpected(std::move(is_null.error()));
  if (!*is_null) return tl::unexpected(in.invalid_type("unit"));
  return {};
}

Result<std::size_t> read_unit_variant(json::Source& in, std::span<const std::string_view> names) {
  constexpr std::size_t kMaxNames = 16;
  const std::array<Shape, kMaxNames> units{};  // every one Shape::Unit
  auto tag = read_tag(in, names, std::span<const Shape>(units.data(), names.size()));
  if (!tag) return tl::unexpected(std::move(tag.error()));
  if (tag->has_content) {
    if (auto st = read_unit_content(in); !st) return tl::unexpected(std::move(st.error()));
    if (auto st = close_tag(in); !st) return tl::unexpected(std::move(st.error()));
  }
  return tag->index;
}

}  // namespace noru::engine_supervisor::protocol::detail
